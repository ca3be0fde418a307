// The one ECharts build of the lab: only the chart kinds and components the workspace draws, on the
// canvas renderer. Everything that shows a chart imports ECharts from here.
import { BarChart, CandlestickChart, HeatmapChart, LineChart, ScatterChart } from 'echarts/charts';
import {
  GridComponent,
  MarkAreaComponent,
  MarkLineComponent,
  MarkPointComponent,
  TitleComponent,
  TooltipComponent,
  VisualMapComponent,
} from 'echarts/components';
import * as echarts from 'echarts/core';
import { CanvasRenderer } from 'echarts/renderers';

echarts.use([
  LineChart,
  BarChart,
  CandlestickChart,
  ScatterChart,
  HeatmapChart,
  GridComponent,
  TooltipComponent,
  MarkAreaComponent,
  MarkLineComponent,
  MarkPointComponent,
  TitleComponent,
  VisualMapComponent,
  CanvasRenderer,
]);

export { echarts };
export type ChartOption = echarts.EChartsCoreOption;

/**
 * Text for an ECharts tooltip, which ECharts puts into the page as HTML: names and labels come from
 * agents and the research worker, so every one of them goes through here and shows as written.
 */
export function chartText(value: unknown): string {
  return echarts.format.encodeHTML(value === null || value === undefined ? '' : String(value));
}

/** Tooltip rows of escaped label and value pairs, for formatters that build their own HTML. */
export function tooltipRows(title: string, rows: [string, string][]): string {
  const head = `<div class="chart-tip-title">${chartText(title)}</div>`;
  return head + rows.map(([label, value]) => `<div>${chartText(label)}: <b>${chartText(value)}</b></div>`).join('');
}
