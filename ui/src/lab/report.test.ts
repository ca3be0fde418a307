// The numbers and scales of the backtest report: a sensitivity grid coloured around where its metric
// changes meaning, values written as a spec writes them, percentiles and worker sentences for reading.
import { describe, expect, it } from 'vitest';
import { exclusionSummary, notYetAudited, segmentOfHeadline, segmentPeriod, curveMetrics } from './backtestModel';
import type { BacktestResults } from './backtestTypes';
import { chartPalette } from './charts/palette';
import { monthlyLabel, sensitivityOption } from './charts/reportCharts';
import { levelLabelRoom, placedLevels, tradeLevels } from './charts/tradeChart';
import { percentile, probability, readableNumbers, signedNum, specNumber } from './reportFormat';
import { hasZoneRule } from './strategyModel';
import { backtest, backtestResults, metricSet, tradeChartFixture } from './testing/backtestFixtures';

type VisualMap = { min: number; max: number; text: string[]; inRange: { color: string[] } };
type Axis = { name: string; data: string[] };

function sensitivity(metric: string, grid: number[][]): BacktestResults {
  return {
    ...backtestResults('BT-0001', 10, 2),
    sensitivity: { xParam: 'zones.leg_min_atr', yParam: 'risk.target_r', xValues: [1, 1.5, 2], yValues: [3, 5], metric, grid, chosen: { x: 1.5, y: 3 } },
  };
}

describe('the sensitivity heatmap', () => {
  it('centres a Sharpe grid on 0, so that positive Sharpes are never drawn as losses', () => {
    const palette = chartPalette();
    const option = sensitivityOption(sensitivity('sharpe', [[0.2, 0.35, 0.5], [0.3, 0.45, 0.63]]), palette)!;
    const scale = option.visualMap as VisualMap;
    expect(scale.min).toBeCloseTo(-0.63);
    expect(scale.max).toBeCloseTo(0.63);
    expect(scale.inRange.color).toEqual([palette.down, expect.any(String), palette.up]);
    expect(scale.text).toEqual(['0.63', '-0.63']);
    expect((option.title as { text: string }).text).toBe('Sharpe');
    expect((option.xAxis as Axis).data).toEqual(['1', '1.5', '2']);
    expect((option.yAxis as Axis).data).toEqual(['3', '5']);
  });

  it('centres a profit factor on 1, writes a return as a percentage and ramps a drawdown plainly', () => {
    const palette = chartPalette();
    const pf = sensitivityOption(sensitivity('profitFactor', [[1.2, 1.4, 1.1], [0.9, 1.3, 1.5]]), palette)!.visualMap as VisualMap;
    expect([pf.min, pf.max].map((v) => Number(v.toFixed(6)))).toEqual([0.5, 1.5]);
    const ret = sensitivityOption(sensitivity('netReturn', [[0.1, -0.05, 0.2], [0.02, 0.03, 0.04]]), palette)!;
    expect((ret.visualMap as VisualMap).text).toEqual(['20.00 %', '-20.00 %']);
    expect((ret.title as { text: string }).text).toBe('Net return');
    const dd = sensitivityOption(sensitivity('maxDrawdown', [[0.1, 0.2, 0.3], [0.1, 0.1, 0.1]]), palette)!.visualMap as VisualMap;
    expect([dd.min, dd.max]).toEqual([0.1, 0.3]);
    expect(dd.inRange.color).not.toContain(palette.down);
  });
});

describe('report texts', () => {
  it('writes spec values, percentiles, monthly cells and long worker decimals for reading', () => {
    expect([5, 3, 0.25, 1.23456789, 2.5e-7].map(specNumber)).toEqual(['5', '3', '0.25', '1.23457', '2.5e-7']);
    expect([0.5, 0.01, 0.02, 0.03, 0.11, 0.12, 0.973, 1, null].map(percentile)).toEqual([
      '50th percentile', '1st percentile', '2nd percentile', '3rd percentile', '11th percentile', '12th percentile', '97th percentile', '100th percentile', '—',
    ]);
    expect([0.0123, -0.0004, 0.1, Number.NaN].map(monthlyLabel)).toEqual(['1.2', '0.0', '10.0', '']);
    expect(readableNumbers('Deflated Sharpe ratio 0.7316851955670183 over 12 trials; t statistic -1.1279519426625397; price 101.25.')).toBe(
      'Deflated Sharpe ratio 0.732 over 12 trials; t statistic -1.13; price 101.25.',
    );
  });

  it('writes probabilities with a bound at their ends, never as certainty or in exponent form', () => {
    expect([1.49e-50, 3.4e-8, 0.00034, 0.04, 0.5, 0.7316851955670183, 0.9995, 0.99999999, 0, 1, Number.NaN].map(probability)).toEqual([
      '< 0.0001', '< 0.0001', '0.00034', '0.04', '0.50', '0.732', '0.9995', '> 0.9999', '0', '1', '—',
    ]);
    // A worker writes the raw float into its sentences.
    expect(readableNumbers('Deflated Sharpe ratio 1.4912345678901234e-50 over 266 trials; PBO 0.99999999; t -3.2e-7; n 1e+21.')).toBe(
      'Deflated Sharpe ratio < 0.0001 over 266 trials; PBO > 0.9999; t > -0.0001; n 1e+21.',
    );
  });

  it('signs a difference beside the signed R differences', () => {
    expect([0.19, -0.4, 0, -0.001, null].map((v) => signedNum(v))).toEqual(['+0.19', '-0.40', '0.00', '0.00', '—']);
  });

  it("gives a trade chart's right margin room for a merged label such as 'Stop · Exit'", () => {
    const chart = tradeChartFixture();
    chart.trade = { ...chart.trade, exitPrice: chart.trade.stop };
    const levels = placedLevels(tradeLevels(chart), chart.bars);
    expect(levels.map((l) => l.label)).toContain('Stop · Exit');
    expect(levelLabelRoom(levels)).toBeGreaterThanOrEqual('Stop · Exit'.length * 7 + 12);
    expect(levelLabelRoom(placedLevels(tradeLevels(tradeChartFixture()), chart.bars))).toBe(64);
  });

  it('knows a spec without a zone rule, and takes a spec not at hand to have one', () => {
    expect([{ zones: { atr_period: 14 } }, { entry: {} }, { zones: null }, null, undefined].map(hasZoneRule)).toEqual([true, false, false, true, true]);
  });
});

describe('the headline segment and the dashboard counts', () => {
  it('finds the segment whose metrics the headline holds, and its days on the equity curve', () => {
    const results = backtestResults('BT-0001', 400, 10);
    const validation = metricSet({ trades: 13, netReturn: 0.031 });
    results.segments = { ...results.segments, validation };
    expect(segmentOfHeadline(backtest('BT-0001', { headline: validation }), results)).toBe('validation');
    expect(segmentOfHeadline(backtest('BT-0001', { mode: 'research', headline: results.segments.full! }), results)).toBe('full');
    // Without results the mode says which segment the engine reports.
    expect(segmentOfHeadline(backtest('BT-0001', { mode: 'final_holdout' }), null)).toBe('holdout');
    const days = results.equity.filter((p) => p.segment === 'validation');
    expect(segmentPeriod(results, 'validation')).toEqual({ start: days[0].date, end: days[days.length - 1].date });
    expect(segmentPeriod(results, 'full')).toEqual({ start: results.period.start, end: results.period.end });
    expect(segmentPeriod(results, 'forward')).toBeNull();
  });

  it('counts a series from the value before it: return, drawdown, and CAGR only from a year of sessions', () => {
    expect(curveMetrics([110, 99, 121], 100)).toMatchObject({ netReturn: expect.closeTo(0.21), maxDrawdown: expect.closeTo(-0.1), cagr: null, sharpe: null });
    const year = Array.from({ length: 252 }, (_, i) => 100 * 1.001 ** (i + 1));
    expect(curveMetrics(year, 100).cagr).toBeCloseTo(1.001 ** 252 - 1);
    // The same return every day: its spread is rounding noise, so there is no Sharpe to tell.
    expect(curveMetrics(year, 100).sharpe).toBeNull();
    const wobbling = year.map((v, i) => v * (1 + 0.01 * Math.sin(i / 9)));
    expect(curveMetrics(wobbling, 100).sharpe).toBeGreaterThan(0);
  });

  it('writes the excluded runs in English, one or many, and counts no cost-stress run as not yet audited', () => {
    const stress = { group: 'cost-stress run', reason: '' };
    const waiting = { group: 'awaiting audits', reason: '' };
    const tail = ' — the dashboard only shows runs with a complete audit trail.';
    expect(exclusionSummary([stress])).toBe(`1 backtest is not shown here (1 cost-stress run)${tail}`);
    expect(exclusionSummary([stress, waiting, stress])).toBe(`3 backtests are not shown here (2 cost-stress runs · 1 awaiting audit)${tail}`);
    const trail = { group: 'incomplete audit trail', reason: '' };
    expect(exclusionSummary([waiting, trail, waiting, trail])).toBe(`4 backtests are not shown here (2 awaiting audits · 2 incomplete audit trails)${tail}`);
    expect(exclusionSummary([])).toBeNull();
    expect(notYetAudited([stress, waiting, stress])).toBe(1);
  });
});
