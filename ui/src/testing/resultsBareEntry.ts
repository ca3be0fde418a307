// The bare side of the results benchmark, as one classic script: a results file of any size, and a
// plain page that hands the same series to the same ECharts build with the same options the lab's
// Backtesting section draws, timing from the parse of the answer to the last chart drawn.
import { echarts, type ChartOption } from '../lab/charts/echarts';
import { chartPalette } from '../lab/charts/palette';
import { distributionOption, drawdownOption, equityOption, monthlyOption, scoreVsROption, yearlyOption } from '../lab/charts/reportCharts';
import type { BacktestResults } from '../lab/backtestTypes';
import { backtestResults } from '../lab/testing/backtestFixtures';

/** The report's charts in its order, with their heights. */
const CHARTS: [number, (r: BacktestResults) => ChartOption][] = [
  [280, (r) => equityOption(r, chartPalette())],
  [160, (r) => drawdownOption(r, chartPalette())],
  [240, (r) => monthlyOption(r, chartPalette())],
  [240, (r) => yearlyOption(r, chartPalette())],
  [200, (r) => distributionOption(r.distribution.pnl, '$', chartPalette())],
  [200, (r) => distributionOption(r.distribution.r, 'R', chartPalette())],
  [240, (r) => scoreVsROption(r, chartPalette())],
];

function nextFrame(): Promise<number> {
  return new Promise((resolve) => requestAnimationFrame(resolve));
}

async function renderBare(text: string, widths: number[]): Promise<number> {
  const boxes = CHARTS.map(([height], i) => {
    const box = document.createElement('div');
    box.style.width = `${widths[i] ?? 800}px`;
    box.style.height = `${height}px`;
    document.body.append(box);
    return box;
  });
  await nextFrame();
  const started = performance.now();
  const results = JSON.parse(text) as BacktestResults;
  CHARTS.forEach(([, option], i) => {
    const chart = echarts.init(boxes[i], undefined, { renderer: 'canvas' });
    chart.on('finished', () => boxes[i].setAttribute('data-drawn', 'true'));
    chart.setOption(option(results), { notMerge: true, lazyUpdate: false });
  });
  while (!boxes.every((b) => b.hasAttribute('data-drawn'))) await nextFrame();
  return performance.now() - started;
}

declare global {
  interface Window {
    __labBench?: { resultsJson(points: number, trades: number): string; renderBare: typeof renderBare };
  }
}

window.__labBench = {
  resultsJson: (points, trades) => JSON.stringify(backtestResults('BT-0001', points, trades)),
  renderBare,
};
