// The backtest report and the views around it as a researcher reads them: every number formatted,
// each benchmark row named for what it is over the headline's period, the header naming the segment its
// numbers come from, cost-stress runs counted as what they are, and no S&D chart without a zone rule.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mount, settle, unmountAll } from '../../chat/testing/render';
import { useRouter } from '../../stores/router';
import { installFakeCore, type FakeCore } from '../../testing/fakeCore';
import { clearBacktestCaches } from '../backtestCache';
import type { BacktestResults } from '../backtestTypes';
import { backtest, backtestDetail, backtestResults, metricSet } from '../testing/backtestFixtures';
import { resetLabStore } from '../useLab';
import { BacktestReport } from './BacktestReport';
import { BacktestingView } from './Backtests';
import { LabDashboard } from './Dashboard';

vi.mock('../charts/EChart', () => ({ EChart: ({ label }: { label: string }) => <div data-chart={label} /> }));

let core: FakeCore | null = null;
beforeEach(() => {
  resetLabStore();
  clearBacktestCaches();
  useRouter.setState({ route: { name: 'project', projectId: 'lab' }, history: [] });
});
afterEach(() => {
  unmountAll();
  core?.uninstall();
  core = null;
  resetLabStore();
});

const section = (root: HTMLElement, title: string) =>
  [...root.querySelectorAll<HTMLElement>('.lab-report-section')].find((s) => s.querySelector('h3')?.textContent === title) ?? null;

/** Results whose equity carries the benchmark's daily values: the strategy flat, the benchmark doubling over the validation days. */
function withBenchmark(): BacktestResults {
  const results = backtestResults('BT-0001', 400, 20);
  let bench = 100_000;
  const equity = results.equity.map((p) => {
    if (p.segment === 'validation') bench *= 1.002;
    return { ...p, equity: 100_000, benchmark: bench };
  });
  return {
    ...results,
    equity,
    benchmark: [
      { name: 'buy and hold SPY', netReturn: 3.1, cagr: 0.2, sharpe: 0.9, maxDrawdown: -0.34 },
      { name: 'excess over buy and hold SPY', netReturn: -0.767, cagr: -0.1, sharpe: -0.4, maxDrawdown: -0.8348 },
    ],
  };
}

describe('the backtest report', () => {
  it('formats the control as a percentile, gives family-less regimes no stray heading, and leaves the S&D chart out without a zone rule', () => {
    const results: BacktestResults = {
      ...backtestResults('BT-0001', 100, 10),
      byRegime: [{ regime: 'up', trades: 3, netPnl: 40, expectancyR: 0.1, winRate: 0.66 }, { regime: 'down', trades: 2, netPnl: -5, expectancyR: -0.1, winRate: 0.5 }],
      control: { n: 200, realExpectancyR: 0.21, controlExpectancyR: { p5: -0.1, p50: 0.01, p95: 0.12 }, percentile: 0.5, pValue: 0.502 },
      walkForward: [
        { fold: 1, trainStart: '2016-01-04', trainEnd: '2018-12-31', testStart: '2019-01-02', testEnd: '2019-12-31', params: { 'zones.leg_min_atr': 1.5000000000000002, 'risk.target_r': 3 },
          isSharpe: 0.8, oosSharpe: 0.4, oosReturn: 0.05, oosTrades: 12 },
      ],
    };
    const view = mount(<BacktestReport backtestId="BT-0001" results={results} zones={false} />);
    expect(section(view.container, 'Walk-forward')?.textContent).toContain('zones.leg_min_atr = 1.5, risk.target_r = 3');
    expect(section(view.container, 'Control group')?.textContent).toContain('50th percentile of the controls · p-value 0.502');
    const regimes = section(view.container, 'By market regime')!;
    expect(regimes.querySelectorAll('h4')).toHaveLength(0);
    expect(regimes.textContent).not.toContain('other');
    expect(section(view.container, 'S&D score against realised R')).toBeNull();

    const mixed = { ...results, byRegime: [...results.byRegime, { regime: 'trend:up', trades: 1, netPnl: 1, expectancyR: 0.1, winRate: 1 }] };
    const again = mount(<BacktestReport backtestId="BT-0001" results={mixed} />);
    const headings = [...section(again.container, 'By market regime')!.querySelectorAll('h4')].map((h) => h.textContent);
    expect(headings).toEqual(['Trend — close vs a rising / falling 200-day average', 'Other regimes']);
    expect(section(again.container, 'S&D score against realised R')).not.toBeNull();
  });

  it('names each benchmark row for what it is and compares them over the segment the headline shows', () => {
    const view = mount(<BacktestReport backtestId="BT-0001" results={withBenchmark()} benchmarkSegment="validation" />);
    const table = section(view.container, 'Benchmark comparison')!;
    const rows = [...table.querySelectorAll('tbody tr')].map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent));
    expect(rows.map((r) => r[0])).toEqual(['This strategy, net of costs', 'Benchmark: buy and hold SPY', 'Strategy relative to buy and hold SPY']);
    const validationDays = withBenchmark().equity.filter((p) => p.segment === 'validation');
    expect(table.textContent).toContain(`Over the Validation segment, ${validationDays[0].date} – ${validationDays[validationDays.length - 1].date}.`);
    // The strategy is flat over the segment; the benchmark gains 0.2 % a day for each of its days.
    const gain = 1.002 ** validationDays.length - 1;
    expect(rows[0][1]).toBe('0.00 %');
    expect(rows[1][1]).toBe(`${(gain * 100).toFixed(2)} %`);
    expect(rows[2][1]).toBe(`${((1 / (1 + gain) - 1) * 100).toFixed(2)} %`);
    expect(table.textContent).not.toContain('-76.70 %');
  });

  it("falls back to the file's whole-run rows, labelled, when the equity holds no benchmark values", () => {
    const results = { ...withBenchmark(), equity: backtestResults('BT-0001', 400, 20).equity };
    const view = mount(<BacktestReport backtestId="BT-0001" results={results} benchmarkSegment="validation" />);
    const table = section(view.container, 'Benchmark comparison')!;
    expect([...table.querySelectorAll('tbody tr td:first-child')].map((td) => td.textContent)).toEqual([
      'Benchmark: buy and hold SPY',
      'Strategy relative to buy and hold SPY',
    ]);
    expect(table.textContent).toContain(`Over the whole run, ${results.period.start} – ${results.period.end}.`);
  });
});

describe('the run header', () => {
  it('names the segment and the period its headline numbers come from, and rounds the audit texts', async () => {
    const results = backtestResults('BT-0001', 400, 20);
    const validation = metricSet({ trades: 13, netReturn: 0.031 });
    results.segments = { ...results.segments, validation };
    const run = backtest('BT-0001', { headline: validation, period: { start: '1990-01-01', end: '1991-02-04' } });
    const detail = backtestDetail(run);
    detail.audits[1] = {
      ...detail.audits[1],
      automated: [{ id: 'deflated_sharpe', title: 'Deflated Sharpe ratio of 0.95 or more', severity: 'major', passed: false, detail: 'Deflated Sharpe ratio 0.7316851955670183 over 6 trials.' }],
      summary: 't statistic 1.1279519426625397, below 2.',
    };
    core = installFakeCore({ commands: { lab_backtests: { value: [run] }, lab_backtest: { value: detail }, lab_backtest_results: { value: results } } });
    const view = mount(<BacktestingView />);
    await settle(10);
    const days = results.equity.filter((p) => p.segment === 'validation');
    const headline = view.container.querySelector('.lab-headline')!.textContent;
    expect(headline).toMatch(new RegExp(`^Validation segment · ${days[0].date} – ${days[days.length - 1].date}: net return 3.10 % · 13 trades`));
    expect(view.container.textContent).toContain('Validation run · whole run 1990-01-01 – 1991-02-04');
    expect(view.container.textContent).toContain('Deflated Sharpe ratio 0.732 over 6 trials.');
    expect(view.container.textContent).toContain('t statistic 1.13, below 2.');
    expect(view.container.textContent).not.toMatch(/\d\.\d{5,}/);
  });
});

describe('the dashboard and cost-stress runs', () => {
  it('counts a cost-stress run once, as what it is, and writes its plural as English does', async () => {
    const main = backtest('BT-0001', { verdict: 'failed', taskId: 'TSK-000001' });
    const stress = (id: string, verdict: 'pending' | 'failed') => backtest(id, { verdict, taskId: 'TSK-000001', stressOf: 'BT-0001' });
    const cases: [ReturnType<typeof backtest>[], string, string][] = [
      [[main, stress('BT-0002', 'pending')], '1 backtest is not shown here (1 cost-stress run)', '0'],
      [[main, stress('BT-0002', 'failed'), stress('BT-0003', 'pending')], '2 backtests are not shown here (2 cost-stress runs)', '0'],
    ];
    for (const [runs, line, notAudited] of cases) {
      unmountAll();
      clearBacktestCaches();
      core?.uninstall();
      core = installFakeCore({
        commands: { lab_backtests: { value: runs }, lab_backtest: { value: backtestDetail(main) }, lab_backtest_results: { value: backtestResults('BT-0001', 50, 5) } },
      });
      const view = mount(<LabDashboard />);
      await settle(10);
      expect(view.container.querySelector('.lab-excluded')?.textContent).toBe(`${line} — the dashboard only shows runs with a complete audit trail.`);
      const tile = [...view.container.querySelectorAll('.lab-tile')].find((t) => t.textContent?.includes('Not fully audited yet'));
      expect(tile?.querySelector('.lab-tile-value')?.textContent).toBe(notAudited);
      expect(core.callsOf('lab_backtest').map((c) => c.args.id)).not.toContain('BT-0002');
    }
  });
});
