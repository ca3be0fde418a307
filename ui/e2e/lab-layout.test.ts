// The lab workspace at 1920×1080, 1440×900 and 1280×720 in Chromium against the fake core: short labels and
// record ids stay on one line, the trades table shows its whole width inside its card, the workspace uses the
// width it has and never runs past the window, runs of alike names read apart and no name breaks inside a word.
import { describe, expect, it } from 'vitest';
import type { BacktestResults, Strategy } from '../src/lab/backtestTypes';
import type { Hypothesis } from '../src/lab/researchTypes';
import { backtest, backtestDetail, backtestResults } from '../src/lab/testing/backtestFixtures';
import { agent, dataStatus, labSnapshot } from '../src/lab/testing/fixtures';
import type { Page } from 'playwright-core';
import type { FakeCoreScript } from '../src/testing/fakeCore';
import { lineCounts, openLabTab, useHarness } from './harness';
import desktop from './lab-desktop.json';

const shotDir = new URL('./.out/', import.meta.url).pathname;
const harness = useHarness(shotDir);

function hypothesis(id: string, title: string): Hypothesis {
  return {
    id, title, status: 'proposed', signalName: 'breadth_breakout', rationale: 'Flows follow breakouts that breadth confirms.',
    calculation: 'close > high_20', markets: ['SPY'], dataSources: ['massive'], authorAgent: 'trend', criticAgent: 'critic',
    department: 'technical', revision: 0, openCritical: 0, openMajor: 0, finalVerdict: null, limitations: ['Few signals before 2010'],
    uncertainty: 'medium', testDesign: 'Walk-forward', expectedUse: 'Entry filter', availability: 'At the close',
    evidence: [], parentId: null, strategyVersionId: null, sessionId: null, createdAt: '2026-03-04T05:06:07.089Z',
    updatedAt: '2026-03-04T05:06:07.089Z',
  };
}

// Trades as wide as a real run's: four-figure prices, five-figure losses, out-of-sample rows and the longest exit reason.
function wideTrades(results: BacktestResults): BacktestResults {
  const trades = results.trades.map((t, i) =>
    i % 3 ? t : { ...t, entryPrice: 1234.56, exitPrice: 1187.25, netPnl: -12345.67, r: -1.25, segment: 'out_of_sample' as const, exitReason: 'gap_through_entry' },
  );
  return { ...results, trades };
}

function script(): FakeCoreScript {
  const run = backtest('BT-0001');
  const hypotheses = [hypothesis('HYP-0001', 'Breakouts on rising breadth follow through'), hypothesis('HYP-0002', 'Gaps fill within a week')];
  return {
    label: 'main',
    commands: {
      ...desktop,
      lab_snapshot: { value: labSnapshot() },
      lab_backtests: { value: [run] },
      lab_backtest: { value: backtestDetail(run) },
      lab_backtest_results: { value: wideTrades(backtestResults('BT-0001', 400, 30)) },
      lab_hypotheses: { value: hypotheses },
      lab_hypothesis: {
        value: { hypothesis: hypotheses[0], experiments: [], reviews: [], objections: [], decisions: [], authorStatement: null, criticStatement: null, children: [] },
      },
      lab_kb: { value: [] },
      lab_experiments: { value: [] },
      lab_data_status: { value: dataStatus() },
      lab_data_syncs: { value: [] },
      lab_missions: { value: [] },
      lab_sessions: { value: [] },
      lab_tasks: { value: [] },
    },
  };
}

describe('the lab workspace at 1440×900', () => {
  it('keeps the data-source facts and record ids on one line', async () => {
    const { page } = await harness().open({ script: script(), width: 1440, height: 900 });
    await openLabTab(page, 'Data Sources');
    await page.locator('.lab-connector').first().waitFor();
    await page.screenshot({ path: `${shotDir}lab-layout-data.png`, fullPage: true });
    const labels = (await lineCounts(page, '.lab-connector .lab-fact-label')).filter((l) => l.text);
    expect(labels.length).toBeGreaterThan(0);
    expect(labels.filter((l) => l.lines > 1)).toEqual([]);

    await page.getByRole('tab', { name: 'Research' }).click();
    await page.locator('.lab-id', { hasText: 'HYP-0002' }).first().waitFor();
    await page.screenshot({ path: `${shotDir}lab-layout-research.png`, fullPage: true });
    const ids = await lineCounts(page, '.lab-id');
    expect(ids.length).toBeGreaterThan(1);
    expect(ids.filter((l) => l.lines > 1)).toEqual([]);
  });

  it('shows the whole trades table inside its card and the workspace without an empty band', async () => {
    const { page } = await harness().open({ script: script(), width: 1440, height: 900 });
    await openLabTab(page, 'Backtesting');
    await page.locator('.lab-trades-table tbody tr').first().waitFor();
    await page.screenshot({ path: `${shotDir}lab-layout-backtesting.png`, fullPage: true });
    const runIds = await lineCounts(page, '.lab-run .lab-id');
    expect(runIds.map((l) => [l.text, l.lines])).toEqual([['BT-0001', 1]]);
    const fit = await page.evaluate(() => {
      const table = document.querySelector<HTMLElement>('.lab-trades-table')!;
      const holder = table.parentElement!;
      const last = table.querySelector<HTMLElement>('thead th:last-child')!;
      const style = getComputedStyle(holder);
      return {
        lastHeader: last.innerText.trim(),
        // Either the table fits its holder, or the holder scrolls sideways so the last column can be reached.
        reachable: table.scrollWidth <= holder.clientWidth + 1 || style.overflowX === 'auto' || style.overflowX === 'scroll',
        insideWindow: holder.getBoundingClientRect().right <= window.innerWidth,
      };
    });
    expect(fit).toMatchObject({ reachable: true, insideWindow: true });
    // The whole table is in view at once: its last columns (Net P&L, R, Score) are not cut at the card's edge.
    const cut = await page.evaluate(() => {
      const table = document.querySelector<HTMLElement>('.lab-trades-table')!;
      const edge = table.parentElement!.getBoundingClientRect().right;
      return [...table.querySelectorAll<HTMLElement>('thead th')]
        .filter((th) => th.getBoundingClientRect().right > edge + 0.5)
        .map((th) => th.innerText.trim());
    });
    expect(cut).toEqual([]);
    const band = await page.evaluate(() => {
      const workspace = document.querySelector<HTMLElement>('.lab-workspace')!;
      const area = workspace.parentElement!.getBoundingClientRect();
      const content = workspace.getBoundingClientRect();
      return { left: content.left - area.left, right: area.right - content.right };
    });
    // The content sits in its area with no more room on the left than on the right.
    expect(band.left).toBeLessThanOrEqual(band.right + 32);
  });

  it("shares the overview's row among its count tiles and wraps a fifty-symbol spec line inside its card", async () => {
    const symbols = Array.from({ length: 50 }, (_, i) => `SYM${String(i).padStart(2, '0')}`);
    const strategy: Strategy = {
      id: 'STR-0001', name: 'Breadth breakout', createdBy: 'cqro', status: 'research_candidate', currentVersionId: 'STV-0001', currentVersion: 1,
      holdoutReady: false, bestBacktestId: null, createdAt: '2026-01-05T09:00:00Z', updatedAt: '2026-01-05T12:00:00Z',
      statusRule: null,
    };
    const version = {
      id: 'STV-0001', strategyId: 'STR-0001', version: 1, spec: { universe: { symbols, timeframe: '1d' } }, specHash: 'abcdef0123456789',
      provenance: [], hypotheses: [], changeNote: 'First version.', createdBy: 'cqro', createdAt: '2026-01-05T09:00:00Z', frozen: false,
    };
    const base = script();
    const { page } = await harness().open({
      script: { ...base, commands: { ...base.commands, lab_strategies: { value: [strategy] }, lab_strategy: { value: { strategy, versions: [version], backtests: [] } } } },
      width: 1440,
      height: 900,
    });
    await openLabTab(page, 'Overview');
    await page.locator('.lab-tile').first().waitFor();
    const tiles = await page.evaluate(() => {
      const row = document.querySelector<HTMLElement>('.lab-tiles')!.getBoundingClientRect();
      const last = [...document.querySelectorAll<HTMLElement>('.lab-tile')].at(-1)!.getBoundingClientRect();
      return { rowTops: new Set([...document.querySelectorAll<HTMLElement>('.lab-tile')].map((t) => Math.round(t.getBoundingClientRect().top))).size, gap: Math.round(row.right - last.right) };
    });
    expect(tiles).toEqual({ rowTops: 1, gap: 0 });

    await page.getByRole('tab', { name: 'Strategies' }).click();
    const line = page.locator('.lab-spec-values code', { hasText: 'symbols = ' });
    await line.waitFor();
    await page.screenshot({ path: `${shotDir}lab-layout-strategies.png`, fullPage: true });
    const overflow = await line.evaluate((code) => {
      const card = code.closest<HTMLElement>('.lab-card')!.getBoundingClientRect();
      const box = code.getBoundingClientRect();
      return { past: Math.max(0, Math.round(box.right - card.right)), lines: code.getClientRects().length > 1 };
    });
    expect(overflow).toEqual({ past: 0, lines: true });
  });
});

// Runs of two missions whose strategies were named alike by the searches that made them.
const ALIKE = [
  'Searched breakout on large-cap US stocks with a rising-breadth filter and an ATR stop',
  'Searched breakout on sector ETFs with a rising-breadth filter and an ATR stop',
];

function smallScript(): FakeCoreScript {
  const base = script();
  const runs = [
    backtest('BT-0001'),
    backtest('BT-0002', { strategyId: 'STR-0002', strategyName: ALIKE[0], sessionId: 'SES-0002', verdict: 'failed' }),
    backtest('BT-0003', { strategyId: 'STR-0003', strategyName: ALIKE[1], sessionId: 'SES-0003', verdict: 'inconclusive' }),
  ];
  return { ...base, commands: { ...base.commands, lab_backtests: { value: runs } } };
}

describe('the lab workspace at 1280×720', () => {
  it('shows the whole trades table inside its card with its scroll on screen', async () => {
    const { page } = await harness().open({ script: smallScript(), width: 1280, height: 720 });
    await openLabTab(page, 'Backtesting');
    await page.locator('.lab-trades-table tbody tr').first().waitFor();
    await page.screenshot({ path: `${shotDir}lab-layout-1280-backtesting.png`, fullPage: true });
    const cut = await page.evaluate(() => {
      const table = document.querySelector<HTMLElement>('.lab-trades-table')!;
      const holder = table.parentElement!;
      const edge = Math.min(holder.getBoundingClientRect().right, holder.closest<HTMLElement>('.lab-card, .lab-run-detail')!.getBoundingClientRect().right);
      return {
        hidden: [...table.querySelectorAll<HTMLElement>('thead th')].filter((th) => th.getBoundingClientRect().right > edge + 0.5).map((th) => th.innerText.trim()),
        sideways: table.scrollWidth > holder.clientWidth + 1,
      };
    });
    expect(cut).toEqual({ hidden: [], sideways: false });
  });

  it("keeps the Dashboard's run picker inside the window", async () => {
    const { page } = await harness().open({ script: smallScript(), width: 1280, height: 720 });
    await openLabTab(page, 'Dashboard');
    const picker = page.getByLabel('Audited run');
    await picker.waitFor();
    await page.screenshot({ path: `${shotDir}lab-layout-1280-dashboard.png`, fullPage: true });
    const fit = await picker.evaluate((select) => ({
      pickerRight: Math.round(select.getBoundingClientRect().right) <= window.innerWidth,
      pageSideways: document.documentElement.scrollWidth > window.innerWidth || document.body.scrollWidth > window.innerWidth,
      workspaceSideways: (() => {
        const area = document.querySelector<HTMLElement>('.lab-workspace')!.parentElement!;
        return area.scrollWidth > area.clientWidth + 1;
      })(),
    }));
    expect(fit).toEqual({ pickerRight: true, pageSideways: false, workspaceSideways: false });
  });

  it.each([
    [1280, 720],
    [1440, 900],
  ])('tells runs of alike names apart in the run list at %i×%i', async (width, height) => {
    const { page } = await harness().open({ script: smallScript(), width, height });
    await openLabTab(page, 'Backtesting');
    await page.locator('.lab-run', { hasText: 'BT-0003' }).waitFor();
    // What each name shows: its text when nothing of it is clipped, else the words that fit in the box.
    const shown = await words(page, '.lab-run .lab-run-name');
    const titles = await page.locator('.lab-run .lab-run-name').evaluateAll((els) => els.map((el) => (el as HTMLElement).title));
    expect(titles).toEqual(['S&D baseline v1', `${ALIKE[0]} v1`, `${ALIKE[1]} v1`]);
    expect(new Set(shown.map((s) => s.visible)).size).toBe(3);
    for (const s of shown.slice(1)) expect(s.visible).toMatch(/large-cap|sector/);
  });
});

// Strategies the searches named alike for their first 70 characters and more.
const SHARED = 'Searched breakout over the fifty-symbol universe, ATR stop 2, target 2';
const TAILS = ['.5R with a rising-breadth filter', '.5R with a volume filter', 'R with a rising-breadth filter', 'R with a volume filter'];

function alikeScript(): FakeCoreScript {
  const base = script();
  const runs = TAILS.map((tail, i) =>
    backtest(`BT-000${i + 1}`, { strategyId: `STR-000${i + 1}`, strategyName: SHARED + tail, version: i + 2, verdict: 'pending', kind: 'pending' }),
  );
  const head = agent({
    id: 'head-backtest',
    code: 'A07',
    name: 'Head Backtest',
    status: 'running_backtest',
    currentTaskId: 'TSK-000123',
    currentTaskTitle: 'Run the validation backtest of STR-0004 v5 beside its cost-stress run and hand both to the three auditors',
  });
  return {
    ...base,
    commands: { ...base.commands, lab_snapshot: { value: labSnapshot({ agents: [head, agent()] }) }, lab_backtests: { value: runs } },
  };
}

// The words of each matching element in order: those wholly inside its box (as one text), and those its lines split.
function words(page: Page, selector: string): Promise<{ visible: string; broken: string[] }[]> {
  return page.evaluate((sel) => {
    return [...document.querySelectorAll<HTMLElement>(sel)].map((el) => {
      const box = el.getBoundingClientRect();
      const visible: string[] = [];
      const broken: string[] = [];
      const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const text = node.textContent ?? '';
        // A line may end after a hyphen, as in "fifty-" and "symbol": the parts count as words of their own.
        for (const match of text.matchAll(/[^\s-]+-*|-+/g)) {
          const range = document.createRange();
          range.setStart(node, match.index);
          range.setEnd(node, match.index + match[0].length);
          const rects = [...range.getClientRects()].filter((r) => r.width > 0);
          if (new Set(rects.map((r) => Math.round(r.top))).size > 1) broken.push(match[0]);
          if (rects.length > 0 && rects.every((r) => r.bottom <= box.bottom + 0.5 && r.right <= box.right + 0.5)) visible.push(match[0]);
        }
      }
      return { visible: visible.join(' ').replace(/- /g, '-'), broken };
    });
  }, selector);
}

describe('names that differ', () => {
  it.each([
    [1440, 900],
    [1920, 1080],
  ])('keeps the differing part and the version of each run in view and breaks no word at %i×%i', async (width, height) => {
    const { page } = await harness().open({ script: alikeScript(), width, height });
    await openLabTab(page, 'Backtesting');
    await page.locator('.lab-run', { hasText: 'BT-0004' }).waitFor();
    await page.screenshot({ path: `${shotDir}lab-names-${width}-backtesting.png` });
    const runs = await words(page, '.lab-run .lab-run-name');
    expect(runs.map((r) => r.visible).sort()).toEqual(TAILS.map((tail, i) => `${SHARED}${tail} v${i + 2}`).sort());
    expect(runs.flatMap((r) => r.broken)).toEqual([]);

    await page.getByRole('tab', { name: 'Overview' }).click();
    const card = page.locator('[data-lab-focus="agents"]');
    await card.getByText('Head Backtest').waitFor();
    await card.screenshot({ path: `${shotDir}lab-names-${width}-agents.png` });
    const agents = await words(page, '[data-lab-focus="agents"] .lab-row > :first-child');
    expect(agents.map((a) => a.visible)).toEqual(['Head Backtest']);
    expect(agents.flatMap((a) => a.broken)).toEqual([]);
  });
});
