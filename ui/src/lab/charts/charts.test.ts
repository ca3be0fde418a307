import { describe, expect, it } from 'vitest';
import { tradeChartFixture } from '../testing/backtestFixtures';
import { chartText, tooltipRows } from './echarts';
import { chartPalette } from './palette';
import { segmentBands } from './reportCharts';
import { placedLevels, placedMarkers, tradeChartOption, tradeLevels } from './tradeChart';

type Series = { type: string; markArea?: { data: { xAxis: string; yAxis: number }[][] }; markLine?: { data: { yAxis: number }[] }; data: unknown[] };

describe('the trade chart option', () => {
  it('starts the zone band on the first bar from the day the zone became known', () => {
    const chart = tradeChartFixture();
    chart.zone = { ...chart.zone!, knownDate: `${chart.bars[9].date}T00:00:00Z` };
    const candles = (tradeChartOption(chart, chartPalette()).series as Series[])[0];
    const [[from, to]] = candles.markArea!.data;
    expect(from).toEqual({ xAxis: chart.bars[9].date, yAxis: 97.8 });
    expect(to).toEqual({ xAxis: chart.bars[39].date, yAxis: 99.5 });
  });

  it('draws no band for a zone known only after the last bar, and no target line for an exit by rule', () => {
    const chart = tradeChartFixture();
    chart.zone = { ...chart.zone!, knownDate: '2030-01-01' };
    chart.trade = { ...chart.trade, target: null };
    const candles = (tradeChartOption(chart, chartPalette()).series as Series[])[0];
    expect(candles.markArea).toBeUndefined();
    expect(tradeLevels(chart).map((l) => l.key)).toEqual(['entry', 'stop', 'exit']);
    expect(candles.markLine!.data.map((d) => d.yAxis)).toEqual([97.5, 101.2, 107.4]);
  });

  it('keeps the level labels apart at the right edge: one label for one price, a close one above its line', () => {
    const bars = [{ date: '2024-01-02', open: 100, high: 110, low: 90, close: 105, volume: 1 }];
    const at = (entry: number, stop: number, target: number, exit: number) =>
      placedLevels(
        [
          { key: 'entry', label: 'Entry', price: entry },
          { key: 'stop', label: 'Stop', price: stop },
          { key: 'target', label: 'Target', price: target },
          { key: 'exit', label: 'Exit', price: exit },
        ],
        bars,
      ).map((l) => [l.label, l.position]);
    // An exit at the target.
    expect(at(100, 95, 108, 108)).toEqual([['Stop', 'end'], ['Entry', 'end'], ['Target · Exit', 'end']]);
    // An exit just under the target: 0.4 of 20 is 2 % of the range.
    expect(at(100, 95, 108, 107.6)).toEqual([['Stop', 'end'], ['Entry', 'end'], ['Exit', 'end'], ['Target', 'insideEndTop']]);
    // Far apart, every label beside its line.
    expect(at(100, 92, 109, 96)).toEqual([['Stop', 'end'], ['Exit', 'end'], ['Entry', 'end'], ['Target', 'end']]);
  });

  it('places markers on the bar of their day and leaves off those of days without a bar', () => {
    const chart = tradeChartFixture();
    chart.markers.push({ date: '2031-05-05', price: 100, kind: 'touch', label: 'later' });
    expect(placedMarkers(chart).map((p) => p.index)).toEqual([14, 15, 26]);
  });
});

describe('chart texts', () => {
  it('escapes names and labels that go into a tooltip', () => {
    expect(chartText('<img src=https://x.example/a.png>')).toBe('&lt;img src=https://x.example/a.png&gt;');
    expect(tooltipRows('<b>SPY</b>', [['"Net"', '1 & 2']])).toBe(
      '<div class="chart-tip-title">&lt;b&gt;SPY&lt;/b&gt;</div><div>&quot;Net&quot;: <b>1 &amp; 2</b></div>',
    );
  });

  it('shades each run of one segment, leaving the in-sample stretch clear', () => {
    const points = ['in_sample', 'in_sample', 'validation', 'validation', 'holdout'].map((segment, i) => ({ date: `2020-01-0${i + 1}`, segment }));
    expect(segmentBands(points as never)).toEqual([
      { segment: 'validation', from: 2, to: 3 },
      { segment: 'holdout', from: 4, to: 4 },
    ]);
  });
});
