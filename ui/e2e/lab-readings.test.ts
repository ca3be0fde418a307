// The lab's screens at 1280×800 in Chromium against the fake core, read as a researcher reads them: one verdict
// explained one way, one strategy's validation named alike on every screen, tables whose rows stay one line and
// whose sideways scrollbar is in view, and the smaller labels, numbers and cards.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type { Backtest, BacktestDetail, BacktestResults, Strategy } from '../src/lab/backtestTypes';
import { agent, dataStatus, labSnapshot, runtimeStatus, session, setupItems } from '../src/lab/testing/fixtures';
import { backtest, backtestDetail, backtestResults, metricSet, tradeChartFixture } from '../src/lab/testing/backtestFixtures';
import type { FakeCoreScript } from '../src/testing/fakeCore';
import { callsOf, lineCounts, openLabTab, useHarness } from './harness';
import desktop from './lab-desktop.json';

const shotDir = new URL('./.out/', import.meta.url).pathname;
const harness = useHarness(shotDir);
const SIZE = { width: 1280, height: 800 };

const LONG_NAME = 'S&D baseline with trend filter, breadth confirmation and a volatility regime gate';
const VALIDATION = metricSet({ trades: 13, expectancyR: 0.31, netReturn: 0.031 });

/** 83 trades with every exit reason, a four-figure loss, long walk-forward parameters and every label the report names. */
function results(): BacktestResults {
  const base = backtestResults('BT-0001', 1200, 83);
  const reasons = ['time', 'stop', 'target', 'gap_through_entry', 'invalidation', 'end_of_data', 'gap_stop'];
  return {
    ...base,
    segments: { ...base.segments, validation: VALIDATION },
    trades: base.trades.map((t, i) => ({ ...t, exitReason: reasons[i % reasons.length], netPnl: i === 4 ? -1051.1 : t.netPnl * 4, entryPrice: 1222.04 + i })),
    walkForward: [1, 2, 3].map((fold) => ({
      fold, trainStart: '2016-01-04', trainEnd: '2018-12-31', testStart: '2019-01-02', testEnd: '2019-12-31', isSharpe: 1.2, oosSharpe: 0.8,
      oosReturn: 0.05, oosTrades: 20,
      params: { 'zones.leg_min_atr': 1.5, 'risk.target_r': 3, 'entry.confirmation': 'close_beyond_proximal', 'filters.trend_200.length': 200, 'risk.max_holding_bars': 15 },
    })),
    byRegime: [
      { regime: 'trend:up', trades: 40, netPnl: 900, expectancyR: 0.3, winRate: 0.6 },
      { regime: 'trend:down', trades: 43, netPnl: -200, expectancyR: -0.1, winRate: 0.4 },
      { regime: 'vol:high', trades: 20, netPnl: 100, expectancyR: 0.1, winRate: 0.5 },
    ],
    ablation: [
      { component: 'baseline', trades: 83, expectancyR: 0.21, sharpe: 1.1, netReturn: 0.18, deltaExpectancyR: 0, deltaSharpe: 0 },
      { component: 'filter:trend_200', trades: 120, expectancyR: 0.52, sharpe: 1.29, netReturn: 0.3, deltaExpectancyR: 0.31, deltaSharpe: 0.19 },
    ],
  };
}

function detailOf(run: Backtest, statistical: Partial<BacktestDetail['audits'][number]> = {}): BacktestDetail {
  const detail = backtestDetail(run);
  detail.audits = detail.audits.map((a) => (a.kind === 'statistical' ? { ...a, ...statistical } : a));
  return detail;
}

function script(commands: FakeCoreScript['commands'] = {}): FakeCoreScript {
  const run = backtest('BT-0001', { strategyName: LONG_NAME, headline: VALIDATION });
  return {
    label: 'main',
    commands: {
      ...desktop,
      lab_snapshot: { value: labSnapshot() },
      lab_backtests: { value: [run] },
      lab_backtest: { value: detailOf(run) },
      lab_backtest_results: { value: results() },
      lab_trade_chart: { value: tradeChartFixture() },
      lab_tasks: { value: [] },
      lab_sessions: { value: [] },
      ...commands,
    },
  };
}

async function open(commands: FakeCoreScript['commands'] = {}, tab = 'Backtesting'): Promise<Page> {
  const { page } = await harness().open({ script: script(commands), ...SIZE });
  await openLabTab(page, tab);
  return page;
}

/** The line height of each matching element and the height its box takes. */
function textHeights(page: Page, selector: string): Promise<{ text: string; title: string | null; line: number; height: number }[]> {
  return page.evaluate((sel) => {
    return [...document.querySelectorAll<HTMLElement>(sel)].map((el) => {
      const range = document.createRange();
      range.selectNodeContents(el);
      const first = [...range.getClientRects()].find((r) => r.width > 0);
      const line = parseFloat(getComputedStyle(el).lineHeight) || (first?.height ?? 0) * 1.25;
      return { text: el.innerText.trim(), title: el.getAttribute('title'), line, height: el.getBoundingClientRect().height };
    });
  }, selector);
}

describe("the lab's screens at 1280×800", () => {
  it('marks no rule below the deciding one as met, on a failed run and on an inconclusive one', async () => {
    const weak: BacktestResults = { ...results(), stats: { ...results().stats, deflatedSharpe: 0.3, expectancyCi95: [-0.1, 0.4] } };
    const cases: [Partial<Backtest>, Partial<BacktestDetail['audits'][number]>, string[]][] = [
      [
        { verdict: 'failed', verdictRule: 'failed', verdictReason: 'Failed: the statistical audit failed it.' },
        { verdict: 'fail' },
        ['not met', 'decides', 'not met', 'not met', 'not met'],
      ],
      [
        { verdict: 'inconclusive', verdictRule: 'weak_statistics', verdictReason: 'Inconclusive: the evidence is too weak.' },
        {},
        ['not met', 'not met', 'decides', 'not met', 'not met'],
      ],
    ];
    for (const [fields, statistical, badges] of cases) {
      const run = backtest('BT-0001', fields);
      const page = await open({ lab_backtests: { value: [run] }, lab_backtest: { value: detailOf(run, statistical) }, lab_backtest_results: { value: weak } });
      const rules = page.locator('.lab-rules > li');
      await expect.poll(() => rules.locator(':scope > .lab-badge').allTextContents(), { message: fields.verdict }).toEqual(badges);
      // A rule that was never reached lists no reasons of its own.
      await expect.poll(() => rules.locator(':scope:nth-child(n+4) ul li').count()).toBe(0);
      if (fields.verdict === 'failed') await expect.poll(() => rules.nth(2).locator('ul li').count()).toBe(0);
    }
  });

  it('keeps every trade and header on one line, in a box whose sideways scrollbar is on screen with the rows', async () => {
    const page = await open();
    await page.locator('.lab-trades-table tbody tr').nth(82).waitFor({ state: 'attached' });
    await page.locator('.lab-trades-table').scrollIntoViewIfNeeded();
    await page.screenshot({ path: `${shotDir}lab-readings-trades.png` });
    const cells = await lineCounts(page, '.lab-trades-table td, .lab-trades-table th .lab-sort');
    expect(cells.filter((c) => c.lines > 1)).toEqual([]);
    expect(cells.map((c) => c.text)).toEqual(expect.arrayContaining(['Time stop', 'Exit reason', '-$1,051.10', 'Gap through stop at entry']));
    const box = await page.evaluate(() => {
      const table = document.querySelector<HTMLElement>('.lab-trades-table')!;
      const holder = table.parentElement!;
      const card = holder.closest<HTMLElement>('.lab-card, .lab-report-section')!;
      const area = document.querySelector<HTMLElement>('.lab-workspace')!;
      const style = getComputedStyle(holder);
      return {
        wider: table.scrollWidth > holder.clientWidth,
        scrolls: style.overflowX === 'auto' || style.overflowX === 'scroll',
        height: holder.getBoundingClientRect().height,
        visible: area.clientHeight,
        inCard: holder.getBoundingClientRect().right <= card.getBoundingClientRect().right,
      };
    });
    // At this width the run list stands above the report, so the thirteen columns have the card's whole width;
    // were they wider, the table would scroll sideways in its box, and the box is no taller than the visible area,
    // so its scrollbar would be on screen with the rows, not under the 83rd.
    expect(box).toMatchObject({ scrolls: true, inCard: true });
    expect(box.height).toBeLessThanOrEqual(box.visible);
  });

  it('keeps run names and walk-forward cells to two lines at most, with the whole text in their title', async () => {
    const page = await open();
    const table = page.locator('.lab-report-section', { has: page.locator('h3', { hasText: 'Walk-forward' }) }).locator('table');
    await table.locator('tbody tr').first().waitFor();
    await table.evaluate((el) => el.setAttribute('data-probe', 'walk-forward'));
    await table.scrollIntoViewIfNeeded();
    await page.screenshot({ path: `${shotDir}lab-readings-walk-forward.png` });
    const dates = await lineCounts(page, '[data-probe="walk-forward"] td');
    expect(dates.filter((c) => /^\d{4}-\d{2}-\d{2} – /.test(c.text)).map((c) => c.lines)).toEqual([1, 1, 1, 1, 1, 1]);
    const params = await textHeights(page, '[data-probe="walk-forward"] td:last-child');
    expect(params).toHaveLength(3);
    for (const cell of params) {
      // The cell's padding around at most two lines of text.
      expect(cell.height).toBeLessThanOrEqual(2 * cell.line + 12 + 2);
      expect(cell.title).toContain('risk.max_holding_bars = 15');
    }
    const names = await textHeights(page, '.lab-run > span:nth-child(2)');
    expect(names).toHaveLength(1);
    expect(names[0].height).toBeLessThanOrEqual(2 * names[0].line + 1);
    expect(names[0].title).toBe(`${LONG_NAME} v1`);
  });

  it('capitalises regimes, signs both differences of the ablation and writes extreme probabilities as bounds', async () => {
    const run = backtest('BT-0001');
    const statistical = {
      automatedVerdict: 'pass_with_warnings' as const,
      automated: [
        { id: 'deflated_sharpe', title: 'Deflated Sharpe ratio of 0.95 or more', severity: 'major' as const, passed: false, detail: 'Deflated Sharpe ratio 1.4912345678901234e-50 over 266 trials.' },
        { id: 'pbo', title: 'Probability of backtest overfitting', severity: 'minor' as const, passed: true, detail: 'PBO 0.99999999 over 16 splits.' },
      ],
    };
    const page = await open({ lab_backtests: { value: [run] }, lab_backtest: { value: detailOf(run, statistical) } });
    const regimes = page.locator('.lab-report-section', { has: page.locator('h3', { hasText: 'By market regime' }) }).locator('tbody td:first-child');
    await expect.poll(() => regimes.allTextContents()).toEqual(['Up', 'Down', 'High']);
    const ablation = page.locator('.lab-report-section', { has: page.locator('h3', { hasText: 'Factor ablation' }) }).locator('tbody tr').nth(1).locator('td');
    await expect.poll(async () => (await ablation.allTextContents()).slice(5)).toEqual(['+0.31 R', '+0.19']);
    const checks = page.locator('.lab-checks');
    await expect.poll(() => checks.innerText()).toContain('Deflated Sharpe ratio < 0.0001 over 266 trials.');
    await expect.poll(() => checks.innerText()).toContain('PBO > 0.9999 over 16 splits.');
  });

  it('sets the levels of the trade dialog apart from each other', async () => {
    const page = await open();
    await page.locator('.lab-trades-table tbody tr').first().click();
    const levels = page.locator('.trade-chart-levels > li');
    await levels.nth(1).waitFor();
    await page.screenshot({ path: `${shotDir}lab-readings-trade-levels.png` });
    const boxes = await levels.evaluateAll((items) =>
      items.map((li) => {
        const box = li.getBoundingClientRect();
        const style = getComputedStyle(li);
        return { left: box.left, right: box.right, top: box.top, marker: style.listStyleType !== 'none' && style.listStylePosition === 'outside' };
      }),
    );
    // No bullet hangs in the gap against the price before it, and the gap itself is wide enough to read as one.
    expect(boxes.filter((b) => b.marker)).toEqual([]);
    for (let i = 1; i < boxes.length; i++) if (boxes[i].top === boxes[i - 1].top) expect(boxes[i].left - boxes[i - 1].right).toBeGreaterThanOrEqual(12);
  });

  it("draws the lab's agents with every line of their cards, the graph inside its frame", async () => {
    const tree: [string, string, string | null, string | null][] = [
      ['cqro', 'CQRO', null, null], ['fundamental', 'Fundamental Analyst', 'cqro', null], ['fundamental-critic', 'Fundamental Critic', 'cqro', 'fundamental'],
      ['head-backtest', 'Head Backtest', 'cqro', null], ['audit-data', 'Data Integrity Auditor', 'head-backtest', null],
      ['audit-stats', 'Statistical Auditor', 'head-backtest', null], ['audit-exec', 'Execution Auditor', 'head-backtest', null],
      ['head-ta', 'Head of TA', 'cqro', null], ['cot', 'COT Analyst', 'head-ta', null], ['cot-critic', 'COT Critic', 'head-ta', 'cot'],
      ['sd', 'S&D Specialist', 'head-ta', null], ['sd-critic', 'S&D Critic', 'head-ta', 'sd'], ['seasonality', 'Seasonality Analyst', 'head-ta', null],
      ['regime-critic', 'Regime Critic', 'head-ta', 'seasonality'], ['trend', 'Trend Analyst', 'head-ta', null], ['trend-critic', 'Trend Critic', 'head-ta', 'trend'],
      ['volume', 'Volume Analyst', 'head-ta', null], ['volume-critic', 'Volume Critic', 'head-ta', 'volume'],
    ];
    const agents = tree.map(([id, name, reportsTo, criticOf], i) =>
      agent({ id, name, reportsTo, criticOf, code: String(i + 1).padStart(2, '0'), status: 'researching', currentTaskTitle: 'Review the breadth breakout hypothesis' }),
    );
    const page = await open({ lab_snapshot: { value: labSnapshot({ agents }) } }, 'Agent Network');
    await page.locator('.lab-node').nth(17).waitFor();
    await page.screenshot({ path: `${shotDir}lab-readings-network.png` });
    const fit = await page.evaluate(() => {
      const frame = document.querySelector<HTMLElement>('.lab-network')!;
      const canvas = frame.querySelector<HTMLElement>('.lab-network-canvas')!;
      const inner = frame.getBoundingClientRect().right - parseFloat(getComputedStyle(frame).paddingRight) - frame.clientLeft;
      // A line is clipped when its text runs below the card's inner edge (its box may shrink to fit while its text does not).
      const clipped = [...frame.querySelectorAll<HTMLElement>('.lab-node')].flatMap((node) => {
        const bottom = node.getBoundingClientRect().bottom - node.clientTop;
        return [...node.children].filter((line) => {
          const range = document.createRange();
          range.selectNodeContents(line);
          return [...range.getClientRects()].some((r) => r.bottom > bottom + 0.5);
        }).map((line) => `${node.dataset.agent}: ${line.textContent}`);
      });
      return { canvasRight: canvas.getBoundingClientRect().right, inner, clipped };
    });
    expect(fit.clipped).toEqual([]);
    expect(fit.canvasRight).toBeLessThanOrEqual(fit.inner);
  });

  it('counts one strategy and one experiment in the singular, and keeps "Options / GEX" whole', async () => {
    const past = session({ id: 'SES-0002', status: 'completed', endedAt: '2026-06-01T11:00:00Z', counters: { ...session().counters, experiments: 1, strategiesTested: 1 } });
    const long = 'No options chains or open interest on the free tier — GEX is never derived from OHLCV, and nothing here estimates it from prices or volumes.';
    const connectors = dataStatus().connectors.map((c) => (c.id === 'options_gex' ? { ...c, name: 'Options / GEX', detail: long } : c));
    const page = await open(
      {
        lab_sessions: { value: [past] },
        lab_data_status: { value: dataStatus({ connectors }) },
        lab_data_syncs: { value: [] },
        lab_indicator_status: { value: { present: false, name: null, path: null, sizeBytes: null, sha256: null, importedAt: null } },
        lab_runtime_status: { value: runtimeStatus() },
      },
      'Sessions',
    );
    const row = page.locator('.lab-history-head').first();
    await expect.poll(() => row.innerText()).toContain('1 experiment · 1 strategy');
    await page.getByRole('tab', { name: 'Data Sources' }).click();
    const name = page.locator('[data-connector-id="options_gex"] > :first-child');
    await name.waitFor();
    await expect.poll(() => lineCounts(page, '[data-connector-id="options_gex"] > :first-child')).toEqual([{ text: 'Options / GEX', lines: 1 }]);
  });

  it('offers the set-up again after a restart that found the last set-up unfinished', async () => {
    const runtime = runtimeStatus({ state: 'error', detail: 'The last set-up failed: The set-up stopped before its packages were installed.', method: 'lab venv' });
    const page = await open(
      {
        lab_snapshot: { value: labSnapshot({ runtime, setup: setupItems() }) },
        lab_runtime_setup: { value: runtimeStatus() },
      },
      'Overview',
    );
    const banner = page.locator('.lab-banner').first();
    await expect.poll(() => banner.getByRole('button').allTextContents()).toEqual(['Try setup again', 'Open Data Sources']);
    await banner.getByRole('button', { name: 'Try setup again' }).click();
    await expect.poll(() => callsOf(page, 'lab_runtime_setup').then((calls) => calls.length)).toBe(1);
    await expect.poll(() => page.locator('.lab-banner').count()).toBe(0);
  });

  it("reads one strategy's passed validation alike on the overview, its status and the dashboard's picker, whose figures follow the segment", async () => {
    const strategy: Strategy = {
      id: 'STR-0001', name: 'Planted momentum', createdBy: 'cqro', status: 'research_candidate', currentVersionId: 'STV-0001', currentVersion: 1,
      holdoutReady: true, bestBacktestId: 'BT-0001', createdAt: '2026-01-05T09:00:00Z', updatedAt: '2026-01-05T12:00:00Z',
      statusRule: null,
    };
    const version = {
      id: 'STV-0001', strategyId: 'STR-0001', version: 1, spec: {}, specHash: 'abcdef0123456789', provenance: [], hypotheses: [], changeNote: 'First version.',
      createdBy: 'cqro', createdAt: '2026-01-05T09:00:00Z', frozen: true,
    };
    const run = backtest('BT-0001', { strategyName: 'Planted momentum', headline: VALIDATION });
    const counts = { hypotheses: {}, strategies: { research_candidate: 1 }, backtests: { passed: 1 }, experiments: 0, kb: 0, trials: 9 };
    const page = await open(
      {
        lab_snapshot: { value: labSnapshot({ counts }) },
        lab_strategies: { value: [strategy] },
        lab_strategy: { value: { strategy, versions: [version], backtests: [run] } },
        lab_backtests: { value: [run] },
      },
      'Overview',
    );
    await expect.poll(() => page.locator('.lab-edge-headline').innerText()).toBe('1 strategy passed validation and is holdout-ready');
    const listed = page.locator('.lab-card[data-lab-focus="edge"] .lab-row', { hasText: 'Planted momentum' });
    await expect.poll(() => listed.innerText()).toContain('Research candidate · holdout-ready');

    await page.getByRole('tab', { name: 'Strategies' }).click();
    const chip = page.locator('.lab-row', { hasText: 'Planted momentum' }).locator('.lab-badge');
    await expect.poll(() => chip.innerText()).toBe('Research candidate · holdout-ready');
    await expect.poll(() => chip.getAttribute('title')).toContain('eligible for one final holdout evaluation');
    // One of each, in the singular.
    await expect.poll(() => page.locator('main').innerText()).toContain('1 version, current v1 · 1 backtest');

    await page.getByRole('tab', { name: 'Dashboard' }).click();
    const picked = page.locator('select[aria-label="Audited run"] option:checked');
    await expect.poll(() => picked.innerText()).toBe('BT-0001 · Planted momentum v1 · Passed · Validation · Full period: +0.21 R · 140 trades');
    await page.getByRole('group', { name: 'Segment' }).getByRole('button', { name: 'Validation' }).click();
    await expect.poll(() => picked.innerText()).toBe('BT-0001 · Planted momentum v1 · Passed · Validation · Validation segment: +0.31 R · 13 trades');
  });
});
