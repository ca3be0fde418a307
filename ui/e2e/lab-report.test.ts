// The backtest report at 1440×900 in Chromium against the fake core, with every study of a run on: the
// charts, the trades table and the trade dialog read as a researcher expects them to.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type { BacktestResults, TradeChart } from '../src/lab/backtestTypes';
import { chartPalette } from '../src/lab/charts/palette';
import { MONTHLY_LABEL_SIZE, monthlyLabel, monthlyOption, sensitivityOption } from '../src/lab/charts/reportCharts';
import { tradeChartOption } from '../src/lab/charts/tradeChart';
import { backtest, backtestDetail, backtestResults, metricSet, tradeChartFixture } from '../src/lab/testing/backtestFixtures';
import { labSnapshot } from '../src/lab/testing/fixtures';
import type { FakeCoreScript } from '../src/testing/fakeCore';
import { atRest, lineCounts, openLabTab, useHarness } from './harness';
import desktop from './lab-desktop.json';

const shotDir = new URL('./.out/', import.meta.url).pathname;
const harness = useHarness(shotDir);

/** The validation segment's metrics, which the run's stored headline holds. */
const VALIDATION = metricSet({ trades: 13, netReturn: 0.031, maxDrawdown: 0.0672 });

/**
 * A run with every study on: a 5×4 sensitivity grid of positive Sharpes, eight years of months, and a benchmark
 * with its daily values beside the strategy's, which far outgrows the strategy over the whole run.
 */
function fullResults(): BacktestResults {
  const results = backtestResults('BT-0001', 2000, 120);
  const years = [2016, 2017, 2018, 2019, 2020, 2021, 2022, 2023];
  return {
    ...results,
    segments: { ...results.segments, validation: VALIDATION },
    equity: results.equity.map((p, i) => ({ ...p, benchmark: 100_000 * 1.0008 ** (i + 1) * (1 + 0.04 * Math.sin(i / 23)) })),
    benchmark: [
      { name: 'buy and hold SPY', netReturn: 3.1, cagr: 0.2, sharpe: 0.9, maxDrawdown: 0.34 },
      { name: 'excess over buy and hold SPY', netReturn: -0.767, cagr: -0.1, sharpe: -0.4, maxDrawdown: -0.8348 },
    ],
    monthly: years.flatMap((year) => Array.from({ length: 12 }, (_, m) => ({ year, month: m + 1, ret: Math.sin(year * 7 + m) * 0.03 }))),
    sensitivity: {
      xParam: 'zones.leg_min_atr',
      yParam: 'risk.target_r',
      xValues: [1, 1.5, 2, 2.5, 3],
      yValues: [2, 3, 4, 5],
      metric: 'sharpe',
      grid: [0, 1, 2, 3].map((y) => [0, 1, 2, 3, 4].map((x) => 0.2 + ((x + y * 5) / 19) * 0.43)),
      chosen: { x: 2, y: 3 },
    },
    byRegime: [...results.byRegime, { regime: 'up', trades: 3, netPnl: 40, expectancyR: 0.1, winRate: 0.66 }],
    control: { n: 200, realExpectancyR: 0.21, controlExpectancyR: { p5: -0.1, p50: 0.01, p95: 0.12 }, percentile: 0.5, pValue: 0.502 },
  };
}

/** A trade stopped out at its stop: the stop and exit lines share one label. */
function stopExitChart(): TradeChart {
  const chart = tradeChartFixture();
  return { ...chart, trade: { ...chart.trade, exitPrice: chart.trade.stop, exitReason: 'stop' } };
}

function script(results = fullResults(), extra: FakeCoreScript['commands'] = {}): FakeCoreScript {
  const run = backtest('BT-0001', { headline: VALIDATION });
  return {
    label: 'main',
    commands: {
      ...desktop,
      lab_snapshot: { value: labSnapshot() },
      lab_backtests: { value: [run] },
      lab_backtest: { value: backtestDetail(run) },
      lab_backtest_results: { value: results },
      lab_trade_chart: { value: stopExitChart() },
      ...extra,
    },
  };
}

async function openBacktesting(page: Page): Promise<void> {
  await openLabTab(page, 'Backtesting');
  await page.locator('.lab-trades-table tbody tr').first().waitFor();
}

interface Grid {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

/** Pixels of the plot of the named chart (inside its grid, legend left out) that lean red or green, on any of its layers. */
function gainsAndLosses(page: Page, chart: string, grid: Grid): Promise<{ up: number; down: number }> {
  return page.evaluate(
    ([label, g]) => {
      let up = 0;
      let down = 0;
      for (const canvas of document.querySelectorAll<HTMLCanvasElement>(`.lab-chart[data-chart="${label}"] canvas`)) {
        const scale = canvas.width / canvas.getBoundingClientRect().width;
        const { data, width } = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height);
        for (let y = Math.ceil(g.top * scale); y < canvas.height - g.bottom * scale; y++) {
          for (let x = Math.ceil(g.left * scale); x < canvas.width - g.right * scale; x++) {
            const i = (y * width + x) * 4;
            if (data[i + 3] < 200) continue;
            if (data[i] - data[i + 1] > 30) down++;
            else if (data[i + 1] - data[i] > 25) up++;
          }
        }
      }
      return { up, down };
    },
    [chart, grid] as const,
  );
}

async function chartWidth(page: Page, chart: string): Promise<number> {
  return page.locator(`.lab-chart[data-chart="${chart}"]`).evaluate((el) => el.getBoundingClientRect().width);
}

/** How wide a text is drawn in the chart's label font. */
function textWidths(page: Page, texts: string[], size: number): Promise<number[]> {
  return page.evaluate(
    ([list, px]) => {
      const ctx = document.createElement('canvas').getContext('2d')!;
      ctx.font = `${px}px sans-serif`;
      return (list as string[]).map((t) => ctx.measureText(t).width);
    },
    [texts, size] as const,
  );
}

describe('the backtest report at 1440×900', () => {
  it('colours an all-positive Sharpe grid as gains, names its metric and keeps each month label inside its cell', async () => {
    const { page } = await harness().open({ script: script(), width: 1440, height: 900 });
    await openBacktesting(page);
    const heatmap = page.locator('.lab-chart[data-chart="Parameter sensitivity"][data-drawn="true"]');
    await heatmap.waitFor();
    await heatmap.scrollIntoViewIfNeeded();
    await atRest(page);
    await page.screenshot({ path: `${shotDir}lab-report-sensitivity.png` });
    const option = sensitivityOption(fullResults(), chartPalette())!;
    const colours = await gainsAndLosses(page, 'Parameter sensitivity', option.grid as Grid);
    expect(colours.down).toBe(0);
    expect(colours.up).toBeGreaterThan(20_000);
    expect((option.title as { text: string }).text).toBe('Sharpe');
    // The legend sits right of the plot, clear of the x-axis name under it.
    const grid = option.grid as { right: number; bottom: number };
    const legend = option.visualMap as { orient: string; right: number };
    expect(legend.orient).toBe('vertical');
    const [legendText] = await textWidths(page, [(option.visualMap as { text: string[] }).text[1]], 12);
    expect(grid.right).toBeGreaterThan(legend.right + 20 + legendText);

    const monthly = page.locator('.lab-chart[data-chart="Monthly returns"][data-drawn="true"]');
    await monthly.scrollIntoViewIfNeeded();
    await atRest(page);
    await page.screenshot({ path: `${shotDir}lab-report-monthly.png` });
    const results = fullResults();
    const months = monthlyOption(results, chartPalette());
    const plot = (await chartWidth(page, 'Monthly returns')) - (months.grid as { left: number; right: number }).left - (months.grid as { right: number }).right;
    const widths = await textWidths(page, results.monthly.map((m) => monthlyLabel(m.ret)), MONTHLY_LABEL_SIZE);
    expect(Math.max(...widths)).toBeLessThan(plot / 12 - 4);
  });

  it('heads the run with the segment its numbers come from, compares the benchmark over it, and keeps every trade on one line and the runs in view', async () => {
    const { page } = await harness().open({ script: script(), width: 1440, height: 900 });
    await openBacktesting(page);
    await atRest(page);
    await page.screenshot({ path: `${shotDir}lab-report-header.png` });
    const days = fullResults().equity.filter((p) => p.segment === 'validation');
    const period = `${days[0].date} – ${days[days.length - 1].date}`;
    await expect.poll(() => page.locator('.lab-headline').textContent()).toMatch(new RegExp(`^Validation segment · ${period}: net return 3.10 % · 13 trades`));
    const benchmark = page.locator('.lab-benchmark');
    await benchmark.scrollIntoViewIfNeeded();
    await atRest(page);
    await page.screenshot({ path: `${shotDir}lab-report-benchmark.png` });
    const section = page.locator('.lab-report-section', { has: page.locator('h3', { hasText: 'Benchmark comparison' }) });
    await expect.poll(() => section.textContent()).toContain(`Over the Validation segment, ${period}.`);
    await expect.poll(() => benchmark.locator('tbody td:first-child').allTextContents()).toEqual([
      'This strategy, net of costs',
      'Benchmark: buy and hold SPY',
      'Strategy relative to buy and hold SPY',
    ]);
    await expect.poll(() => section.textContent()).not.toContain('-76.70 %');
    const table = page.locator('.lab-trades-table');
    await table.scrollIntoViewIfNeeded();
    await page.locator('.lab-trades-table tbody tr').nth(20).scrollIntoViewIfNeeded();
    await atRest(page);
    await page.screenshot({ path: `${shotDir}lab-report-trades.png` });
    const wrapped = (await lineCounts(page, '.lab-trades-table td:not(.lab-trade-reason)')).filter((c) => c.lines > 1);
    expect(wrapped).toEqual([]);
    const list = await page.locator('.lab-run-list').evaluate((el) => {
      const box = el.getBoundingClientRect();
      return { top: box.top, bottom: box.bottom };
    });
    expect(list.top).toBeGreaterThanOrEqual(0);
    expect(list.top).toBeLessThan(200);
  });

  it('shows the whole "Stop · Exit" label in the trade dialog and dims the whole window behind it', async () => {
    const { page } = await harness().open({ script: script(), width: 1440, height: 900 });
    await openBacktesting(page);
    await page.locator('.lab-trades-table tbody tr').first().click();
    const chart = page.locator('.trade-chart .lab-chart[data-drawn="true"]');
    await chart.waitFor();
    await atRest(page);
    await page.screenshot({ path: `${shotDir}lab-report-trade-dialog.png` });
    const backdrop = await page.locator('.modal-backdrop').evaluate((el) => {
      const box = el.getBoundingClientRect();
      return [box.left, box.top, box.width, box.height];
    });
    expect(backdrop).toEqual([0, 0, 1440, 900]);
    const option = tradeChartOption(stopExitChart(), chartPalette());
    const right = (option.grid as { right: number }[])[0].right;
    const [label] = await textWidths(page, ['Stop · Exit'], 12);
    // ECharts puts an end label 5 px past the line's end.
    expect(label + 5).toBeLessThan(right);
  });
});
