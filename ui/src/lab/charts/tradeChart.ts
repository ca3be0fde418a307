// The chart of one trade: daily candles over volume, the zone band from the day it became known, the
// entry, stop, target and exit levels, and the trade's recorded events as markers. Marker labels are
// the research worker's text: they are drawn only by the page's own read-out, never by a tooltip.
import type { ChartBar, ChartMarker, TradeChart } from '../backtestTypes';
import type { ChartOption } from './echarts';
import type { ChartPalette } from './palette';

export const MARKER_SYMBOLS: Record<ChartMarker['kind'], string> = {
  signal: 'diamond',
  entry: 'triangle',
  exit: 'rect',
  stop: 'pin',
  target: 'circle',
  touch: 'emptyCircle',
};

export interface TradeLevel {
  key: 'entry' | 'stop' | 'target' | 'exit';
  label: string;
  price: number;
}

/** The horizontal levels of a trade; a trade without a target (exit by rule) has none. */
export function tradeLevels(chart: TradeChart): TradeLevel[] {
  const { trade } = chart;
  const levels: TradeLevel[] = [
    { key: 'entry', label: 'Entry', price: trade.entryPrice },
    { key: 'stop', label: 'Stop', price: trade.stop },
  ];
  if (trade.target !== null && Number.isFinite(trade.target)) levels.push({ key: 'target', label: 'Target', price: trade.target });
  levels.push({ key: 'exit', label: 'Exit', price: trade.exitPrice });
  return levels.filter((level) => Number.isFinite(level.price));
}

export interface PlacedLevel extends TradeLevel {
  /** Where the label sits at the right edge: beside the line, or above it inside the plot. */
  position: 'end' | 'insideEndTop';
}

// Two labels closer than this share of the visible price range would overlap at the chart's right edge.
const LABEL_GAP = 0.06;

/**
 * The levels as drawn: levels at one price (an exit at the target, say) share one line and one label, and a
 * label that would overlap the one below it at the right edge moves above its line.
 */
export function placedLevels(levels: TradeLevel[], bars: ChartBar[]): PlacedLevel[] {
  const prices = [...levels.map((l) => l.price), ...bars.flatMap((b) => [b.low, b.high])].filter(Number.isFinite);
  const range = prices.length > 0 ? Math.max(...prices) - Math.min(...prices) : 0;
  const merged: TradeLevel[] = [];
  for (const level of levels) {
    const same = merged.find((m) => Math.abs(m.price - level.price) <= range * 1e-9);
    if (same) same.label = `${same.label} · ${level.label}`;
    else merged.push({ ...level });
  }
  const placed = [...merged].sort((a, b) => a.price - b.price).map((level) => ({ ...level, position: 'end' as PlacedLevel['position'] }));
  for (let i = 1; i < placed.length; i += 1) {
    const below = placed[i - 1];
    if (below.position === 'end' && placed[i].price - below.price < range * LABEL_GAP) placed[i].position = 'insideEndTop';
  }
  return placed;
}

/** The first bar on or after a date (dates are ISO texts, which order as they read); -1 when none is. */
export function barIndexFrom(bars: ChartBar[], date: string): number {
  const day = date.slice(0, 10);
  return bars.findIndex((bar) => bar.date.slice(0, 10) >= day);
}

/** Markers placed on the bar of their date; markers of days without a bar are left off the canvas. */
export function placedMarkers(chart: TradeChart): { marker: ChartMarker; index: number }[] {
  const byDay = new Map(chart.bars.map((bar, index) => [bar.date.slice(0, 10), index]));
  return chart.markers.flatMap((marker) => {
    const index = byDay.get(marker.date.slice(0, 10));
    return index === undefined || !Number.isFinite(marker.price) ? [] : [{ marker, index }];
  });
}

// Room right of the plot for the level labels drawn beside their lines: about 7 px a character at 12 px.
const LABEL_CHAR = 7;
const LABEL_PAD = 12;

/** The plot's right margin: wide enough for the longest level label, merged ones ("Stop · Exit") included. */
export function levelLabelRoom(levels: PlacedLevel[]): number {
  const longest = Math.max(0, ...levels.filter((l) => l.position === 'end').map((l) => l.label.length));
  return Math.max(64, Math.ceil(longest * LABEL_CHAR) + LABEL_PAD);
}

export function tradeChartOption(chart: TradeChart, palette: ChartPalette): ChartOption {
  const dates = chart.bars.map((bar) => bar.date.slice(0, 10));
  const levels = placedLevels(tradeLevels(chart), chart.bars);
  const right = levelLabelRoom(levels);
  const levelColor: Record<TradeLevel['key'], string> = {
    entry: palette.accent,
    stop: palette.down,
    target: palette.up,
    exit: palette.warning,
  };
  const zone = chart.zone;
  const zoneStart = zone ? barIndexFrom(chart.bars, zone.knownDate) : -1;
  const zoneArea =
    zone && zoneStart >= 0
      ? {
          silent: true,
          itemStyle: { color: zone.direction === 'demand' ? palette.zoneDemand : palette.zoneSupply },
          data: [
            [
              { xAxis: dates[zoneStart], yAxis: Math.min(zone.proximal, zone.distal) },
              { xAxis: dates[dates.length - 1], yAxis: Math.max(zone.proximal, zone.distal) },
            ],
          ],
        }
      : undefined;
  const markers = placedMarkers(chart);
  return {
    animation: false,
    textStyle: { color: palette.text },
    tooltip: { trigger: 'axis', showContent: false, axisPointer: { type: 'cross', link: [{ xAxisIndex: 'all' }] } },
    axisPointer: { link: [{ xAxisIndex: 'all' }] },
    grid: [
      { left: 56, right, top: 16, height: '62%' },
      { left: 56, right, top: '76%', bottom: 24 },
    ],
    xAxis: [
      { type: 'category', data: dates, boundaryGap: true, axisLine: { lineStyle: { color: palette.muted } }, axisLabel: { color: palette.muted } },
      { type: 'category', gridIndex: 1, data: dates, boundaryGap: true, axisLabel: { show: false }, axisTick: { show: false } },
    ],
    yAxis: [
      { scale: true, splitLine: { lineStyle: { color: palette.grid } }, axisLabel: { color: palette.muted } },
      { gridIndex: 1, scale: true, splitNumber: 2, splitLine: { show: false }, axisLabel: { show: false } },
    ],
    series: [
      {
        name: 'price',
        type: 'candlestick',
        data: chart.bars.map((bar) => [bar.open, bar.close, bar.low, bar.high]),
        itemStyle: { color: palette.up, color0: palette.down, borderColor: palette.up, borderColor0: palette.down },
        markArea: zoneArea,
        markLine: {
          silent: true,
          symbol: 'none',
          data: levels.map((level) => ({
            yAxis: level.price,
            lineStyle: { color: levelColor[level.key], type: level.key === 'exit' ? 'dotted' : 'dashed' },
            label: { formatter: level.label, position: level.position, color: levelColor[level.key] },
          })),
        },
      },
      {
        name: 'volume',
        type: 'bar',
        xAxisIndex: 1,
        yAxisIndex: 1,
        data: chart.bars.map((bar) => ({
          value: bar.volume,
          itemStyle: { color: bar.close >= bar.open ? palette.up : palette.down, opacity: 0.5 },
        })),
      },
      {
        name: 'markers',
        type: 'scatter',
        symbolSize: 12,
        z: 5,
        data: markers.map(({ marker, index }) => ({
          value: [index, marker.price],
          symbol: MARKER_SYMBOLS[marker.kind] ?? 'circle',
          itemStyle: { color: marker.kind === 'stop' ? palette.down : marker.kind === 'target' ? palette.up : palette.text, borderColor: palette.accent, borderWidth: 1 },
        })),
      },
    ],
  };
}
