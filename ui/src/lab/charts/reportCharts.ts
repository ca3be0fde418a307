// Options of the backtest report's charts, built from a results file. Every tooltip is assembled
// from escaped texts (`tooltipRows`): benchmark names, symbols and trade ids come from the worker.
import type { BacktestResults, Bin, EquityPoint, SegmentName } from '../backtestTypes';
import { METRIC_NAMES, metricCentre, metricText, num, pct, rText, specNumber } from '../reportFormat';
import { tooltipRows, type ChartOption } from './echarts';
import type { ChartPalette } from './palette';

export const SEGMENT_LABELS: Record<SegmentName, string> = {
  in_sample: 'In-sample',
  validation: 'Validation',
  out_of_sample: 'Out-of-sample',
  walk_forward: 'Walk-forward',
  holdout: 'Holdout',
  forward: 'Forward',
  full: 'Full period',
};

const SEGMENT_SHADES: Partial<Record<SegmentName, string>> = {
  validation: 'rgba(74,179,245,0.08)',
  out_of_sample: 'rgba(245,185,74,0.08)',
  walk_forward: 'rgba(61,214,140,0.07)',
  holdout: 'rgba(157,107,255,0.12)',
  forward: 'rgba(255,143,177,0.1)',
};

// The middle of a diverging scale, and the low end of a plain one.
const NEUTRAL = '#2a2633';

interface TipParam {
  dataIndex: number;
  seriesName?: string;
  value?: unknown;
  data?: unknown;
}

const asList = (params: unknown): TipParam[] => (Array.isArray(params) ? params : [params]) as TipParam[];

const axisBase = (palette: ChartPalette) => ({
  axisLine: { lineStyle: { color: palette.muted } },
  axisLabel: { color: palette.muted },
  splitLine: { lineStyle: { color: palette.grid } },
});

/** Runs of consecutive points of one segment, as shaded bands (the in-sample stretch stays clear). */
export function segmentBands(equity: EquityPoint[]): { segment: SegmentName; from: number; to: number }[] {
  const bands: { segment: SegmentName; from: number; to: number }[] = [];
  equity.forEach((point, index) => {
    const last = bands[bands.length - 1];
    if (last && last.segment === point.segment) last.to = index;
    else bands.push({ segment: point.segment, from: index, to: index });
  });
  return bands.filter((band) => SEGMENT_SHADES[band.segment]);
}

/** Net equity solid, gross dashed, segments shaded. */
export function equityOption(results: BacktestResults, palette: ChartPalette): ChartOption {
  const { equity } = results;
  const dates = equity.map((p) => p.date.slice(0, 10));
  return {
    animation: false,
    grid: { left: 64, right: 16, top: 16, bottom: 28 },
    tooltip: {
      trigger: 'axis',
      formatter: (params: unknown) => {
        const index = asList(params)[0]?.dataIndex ?? 0;
        const point = equity[index];
        if (!point) return '';
        return tooltipRows(dates[index], [
          ['Net', num(point.equity)],
          ['Gross', num(point.grossEquity)],
          ['Drawdown', pct(point.drawdown)],
          ['Segment', SEGMENT_LABELS[point.segment] ?? point.segment],
        ]);
      },
    },
    xAxis: { type: 'category', data: dates, boundaryGap: false, ...axisBase(palette), splitLine: { show: false } },
    yAxis: { type: 'value', scale: true, ...axisBase(palette) },
    series: [
      {
        name: 'Net',
        type: 'line',
        data: equity.map((p) => p.equity),
        showSymbol: false,
        sampling: 'lttb',
        lineStyle: { width: 1.5, color: palette.accent },
        itemStyle: { color: palette.accent },
        markArea: {
          silent: true,
          data: segmentBands(equity).map((band) => [
            { xAxis: dates[band.from], itemStyle: { color: SEGMENT_SHADES[band.segment] } },
            { xAxis: dates[band.to] },
          ]),
        },
      },
      {
        name: 'Gross',
        type: 'line',
        data: equity.map((p) => p.grossEquity),
        showSymbol: false,
        sampling: 'lttb',
        lineStyle: { width: 1, type: 'dashed', color: palette.muted },
        itemStyle: { color: palette.muted },
      },
    ],
  };
}

export function drawdownOption(results: BacktestResults, palette: ChartPalette): ChartOption {
  const { equity } = results;
  const dates = equity.map((p) => p.date.slice(0, 10));
  return {
    animation: false,
    grid: { left: 64, right: 16, top: 12, bottom: 28 },
    tooltip: {
      trigger: 'axis',
      formatter: (params: unknown) => {
        const index = asList(params)[0]?.dataIndex ?? 0;
        return tooltipRows(dates[index] ?? '', [['Drawdown', pct(equity[index]?.drawdown)]]);
      },
    },
    xAxis: { type: 'category', data: dates, boundaryGap: false, ...axisBase(palette), splitLine: { show: false } },
    yAxis: { type: 'value', ...axisBase(palette), axisLabel: { color: palette.muted, formatter: (v: number) => `${Math.round(v * 100)} %` } },
    series: [
      {
        name: 'Drawdown',
        type: 'line',
        data: equity.map((p) => -Math.abs(p.drawdown)),
        showSymbol: false,
        sampling: 'lttb',
        lineStyle: { width: 1, color: palette.down },
        areaStyle: { color: palette.down, opacity: 0.2 },
      },
    ],
  };
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

/** The size of a monthly cell's label, small enough for twelve months in a half-width card. */
export const MONTHLY_LABEL_SIZE = 11;

/** A monthly return as its cell shows it: percent points with one decimal, the unit on the legend. */
export const monthlyLabel = (ret: unknown): string => (typeof ret === 'number' && Number.isFinite(ret) ? num(ret * 100, 1) : '');

/** Monthly returns as a year × month grid. */
export function monthlyOption(results: BacktestResults, palette: ChartPalette): ChartOption {
  const years = [...new Set(results.monthly.map((m) => m.year))].sort((a, b) => a - b);
  const data = results.monthly.map((m) => [m.month - 1, years.indexOf(m.year), m.ret]);
  const extent = Math.max(0.0001, ...results.monthly.map((m) => Math.abs(m.ret)));
  return {
    animation: false,
    grid: { left: 48, right: 8, top: 8, bottom: 56 },
    tooltip: {
      formatter: (param: unknown) => {
        const [month, year, ret] = ((param as TipParam).value ?? []) as number[];
        return tooltipRows(`${MONTHS[month]} ${years[year]}`, [['Return', pct(ret)]]);
      },
    },
    xAxis: { type: 'category', data: MONTHS, ...axisBase(palette), splitLine: { show: false } },
    yAxis: { type: 'category', data: years.map(String), ...axisBase(palette), splitLine: { show: false } },
    visualMap: {
      min: -extent,
      max: extent,
      calculable: false,
      orient: 'horizontal',
      left: 'center',
      bottom: 0,
      itemHeight: 120,
      textStyle: { color: palette.muted },
      formatter: (v: number) => pct(v, 1),
      text: [pct(extent, 1), pct(-extent, 1)],
      inRange: { color: [palette.down, NEUTRAL, palette.up] },
    },
    series: [
      {
        type: 'heatmap',
        data,
        label: { show: true, fontSize: MONTHLY_LABEL_SIZE, color: palette.text, formatter: (p: TipParam) => monthlyLabel((p.value as number[])[2]) },
      },
    ],
  };
}

export function yearlyOption(results: BacktestResults, palette: ChartPalette): ChartOption {
  const years = results.yearly.map((y) => String(y.year));
  const hasBenchmark = results.yearly.some((y) => y.benchmark !== null);
  return {
    animation: false,
    grid: { left: 56, right: 16, top: 12, bottom: 28 },
    tooltip: {
      trigger: 'axis',
      formatter: (params: unknown) => {
        const row = results.yearly[asList(params)[0]?.dataIndex ?? 0];
        if (!row) return '';
        const rows: [string, string][] = [['Return', pct(row.ret)], ['Trades', String(row.trades)]];
        if (row.benchmark !== null) rows.push(['Benchmark', pct(row.benchmark)]);
        return tooltipRows(String(row.year), rows);
      },
    },
    xAxis: { type: 'category', data: years, ...axisBase(palette), splitLine: { show: false } },
    yAxis: { type: 'value', ...axisBase(palette), axisLabel: { color: palette.muted, formatter: (v: number) => `${Math.round(v * 100)} %` } },
    series: [
      {
        name: 'Return',
        type: 'bar',
        data: results.yearly.map((y) => ({ value: y.ret, itemStyle: { color: y.ret >= 0 ? palette.up : palette.down } })),
      },
      ...(hasBenchmark
        ? [{ name: 'Benchmark', type: 'line', data: results.yearly.map((y) => y.benchmark), lineStyle: { color: palette.muted, type: 'dashed' }, itemStyle: { color: palette.muted } }]
        : []),
    ],
  };
}

/** A histogram of bins; `unit` names what the bins count, "R" or "$". */
export function distributionOption(bins: Bin[], unit: 'R' | '$', palette: ChartPalette): ChartOption {
  const label = (bin: Bin) => (unit === 'R' ? `${num(bin.x0)} to ${num(bin.x1)} R` : `$${num(bin.x0, 0)} to $${num(bin.x1, 0)}`);
  return {
    animation: false,
    grid: { left: 48, right: 16, top: 12, bottom: 28 },
    tooltip: {
      trigger: 'axis',
      formatter: (params: unknown) => {
        const bin = bins[asList(params)[0]?.dataIndex ?? 0];
        return bin ? tooltipRows(label(bin), [['Trades', String(bin.count)]]) : '';
      },
    },
    xAxis: { type: 'category', data: bins.map((b) => num(b.x0, unit === 'R' ? 1 : 0)), ...axisBase(palette), splitLine: { show: false } },
    yAxis: { type: 'value', minInterval: 1, ...axisBase(palette) },
    series: [
      {
        type: 'bar',
        barCategoryGap: '8%',
        data: bins.map((b) => ({ value: b.count, itemStyle: { color: b.x1 <= 0 ? palette.down : palette.up } })),
      },
    ],
  };
}

export function scoreVsROption(results: BacktestResults, palette: ChartPalette): ChartOption {
  const points = results.scoreVsR;
  return {
    animation: false,
    grid: { left: 48, right: 16, top: 12, bottom: 32 },
    tooltip: {
      formatter: (param: unknown) => {
        const point = points[(param as TipParam).dataIndex];
        return point ? tooltipRows(`${point.tradeId} · ${point.symbol}`, [['Score', num(point.score, 1)], ['Result', rText(point.r)]]) : '';
      },
    },
    xAxis: { type: 'value', name: 'Score', nameLocation: 'middle', nameGap: 22, scale: true, ...axisBase(palette) },
    yAxis: { type: 'value', name: 'R', scale: true, ...axisBase(palette) },
    series: [
      {
        type: 'scatter',
        symbolSize: 5,
        large: points.length > 2000,
        data: points.map((p) => [p.score, p.r]),
        itemStyle: { color: palette.accent, opacity: 0.6 },
      },
    ],
  };
}


export function sensitivityOption(results: BacktestResults, palette: ChartPalette): ChartOption | null {
  const s = results.sensitivity;
  if (!s) return null;
  const chosenX = s.chosen ? s.xValues.indexOf(s.chosen.x) : -1;
  const chosenY = s.chosen ? s.yValues.indexOf(s.chosen.y) : -1;
  // The strategy's own setting is the cell outlined.
  const data: { value: [number, number, number | '-']; itemStyle?: object }[] = [];
  s.grid.forEach((row, y) =>
    row.forEach((value, x) =>
      data.push({
        value: [x, y, value === null || !Number.isFinite(value) ? '-' : value],
        ...(x === chosenX && y === chosenY ? { itemStyle: { borderColor: palette.text, borderWidth: 2 } } : {}),
      }),
    ),
  );
  const values = data.map((d) => d.value[2]).filter((v): v is number => typeof v === 'number');
  const metric = METRIC_NAMES[s.metric] ?? s.metric;
  const show = (v: unknown) => metricText(s.metric, v);
  // Centred where the metric changes meaning, the same distance either side, so that a positive Sharpe is
  // never drawn as a loss however the grid's values fall.
  const centre = metricCentre(s.metric);
  let min = values.length ? Math.min(...values) : 0;
  let max = values.length ? Math.max(...values) : 1;
  if (centre !== null) {
    const reach = Math.max(Math.abs(max - centre), Math.abs(min - centre), 1e-9);
    min = centre - reach;
    max = centre + reach;
  } else if (max === min) {
    max = min + 1;
  }
  const colours = centre !== null ? [palette.down, NEUTRAL, palette.up] : [NEUTRAL, palette.accent];
  return {
    animation: false,
    title: { text: metric, right: 8, top: 0, textStyle: { color: palette.muted, fontSize: 12, fontWeight: 'normal' } },
    grid: { left: 72, right: 112, top: 24, bottom: 44 },
    tooltip: {
      formatter: (param: unknown) => {
        const [x, y, v] = ((param as TipParam).value ?? []) as [number, number, number | '-'];
        return tooltipRows(`${s.xParam} = ${specNumber(s.xValues[x])}, ${s.yParam} = ${specNumber(s.yValues[y])}`, [[metric, show(v)]]);
      },
    },
    xAxis: { type: 'category', name: s.xParam, nameLocation: 'middle', nameGap: 26, data: s.xValues.map(specNumber), ...axisBase(palette), splitLine: { show: false } },
    yAxis: { type: 'category', name: s.yParam, nameLocation: 'middle', nameGap: 52, data: s.yValues.map(specNumber), ...axisBase(palette), splitLine: { show: false } },
    visualMap: {
      min,
      max,
      calculable: false,
      orient: 'vertical',
      right: 8,
      top: 'middle',
      itemHeight: 120,
      text: [show(max), show(min)],
      textStyle: { color: palette.muted },
      inRange: { color: colours },
    },
    series: [
      {
        type: 'heatmap',
        data,
        label: { show: data.length <= 100, color: palette.text, fontSize: 11, formatter: (p: TipParam) => show((p.value as unknown[])[2]) },
      },
    ],
  };
}

export interface ComparisonLine {
  label: string;
  equity: EquityPoint[];
}

/** Equity of several runs, each indexed to 100 at its start, on one date axis. */
export function comparisonOption(lines: ComparisonLine[], palette: ChartPalette): ChartOption {
  const dates = [...new Set(lines.flatMap((line) => line.equity.map((p) => p.date.slice(0, 10))))].sort();
  const series = lines.map((line, i) => {
    const base = line.equity.find((p) => Number.isFinite(p.equity) && p.equity !== 0)?.equity ?? 1;
    const byDate = new Map(line.equity.map((p) => [p.date.slice(0, 10), (p.equity / base) * 100]));
    return {
      name: line.label,
      type: 'line',
      data: dates.map((d) => byDate.get(d) ?? null),
      connectNulls: true,
      showSymbol: false,
      sampling: 'lttb',
      lineStyle: { width: i === 0 ? 2 : 1.2, color: palette.series[i % palette.series.length] },
      itemStyle: { color: palette.series[i % palette.series.length] },
    };
  });
  return {
    animation: false,
    grid: { left: 56, right: 16, top: 12, bottom: 28 },
    tooltip: {
      trigger: 'axis',
      formatter: (params: unknown) => {
        const list = asList(params);
        const index = list[0]?.dataIndex ?? 0;
        return tooltipRows(
          dates[index] ?? '',
          list.map((p) => [String(p.seriesName ?? ''), typeof p.value === 'number' ? num(p.value, 1) : '—'] as [string, string]),
        );
      },
    },
    xAxis: { type: 'category', data: dates, boundaryGap: false, ...axisBase(palette), splitLine: { show: false } },
    yAxis: { type: 'value', scale: true, ...axisBase(palette) },
    series,
  };
}
