// The full report of one results file: metrics by segment, the charts, the breakdowns and the
// robustness studies, each saying why it is empty.
import { useMemo, type ReactNode } from 'react';
import { SEGMENT_ORDER, benchmarkComparison, type BenchmarkComparison } from '../backtestModel';
import type { BacktestResults, MetricSet, SegmentName } from '../backtestTypes';
import { EChart } from '../charts/EChart';
import { chartPalette } from '../charts/palette';
import {
  SEGMENT_LABELS,
  distributionOption,
  drawdownOption,
  equityOption,
  monthlyOption,
  scoreVsROption,
  sensitivityOption,
  yearlyOption,
} from '../charts/reportCharts';
import { humanize } from '../format';
import { ablationKind, orderAblation } from '../strategyModel';
import { METRIC_NAMES, dateOnly, money, num, pct, percentile, rText, signedNum, specNumber } from '../reportFormat';
import { TradesTable } from './TradesTable';

type MetricRow = [keyof MetricSet & string, string, (m: MetricSet) => string];

const na = (text: string) => `n/a · ${text}`;

const name = (key: string) => METRIC_NAMES[key] ?? key;

export const METRIC_ROWS: MetricRow[] = [
  ['netReturn', name('netReturn'), (m) => pct(m.netReturn)],
  ['cagr', name('cagr'), (m) => (m.cagr === null ? na(`${m.days ?? 0} sessions < 1 year`) : pct(m.cagr))],
  ['sharpe', name('sharpe'), (m) => (m.sharpe === null ? na('fewer than 60 days') : num(m.sharpe))],
  ['sortino', name('sortino'), (m) => (m.sortino === null ? na('fewer than 60 days') : num(m.sortino))],
  ['calmar', name('calmar'), (m) => (m.calmar === null ? na('needs CAGR and a drawdown') : num(m.calmar))],
  ['maxDrawdown', name('maxDrawdown'), (m) => pct(m.maxDrawdown === null ? null : -Math.abs(m.maxDrawdown))],
  ['profitFactor', name('profitFactor'), (m) => (m.profitFactor === null ? na(m.trades > 0 ? 'no losing trades' : 'no trades') : num(m.profitFactor))],
  ['winRate', name('winRate'), (m) => pct(m.winRate, 1)],
  ['avgWin', name('avgWin'), (m) => rText(m.avgWin)],
  ['avgLoss', name('avgLoss'), (m) => rText(m.avgLoss === null ? null : -Math.abs(m.avgLoss))],
  ['expectancyR', name('expectancyR'), (m) => rText(m.expectancyR)],
  ['trades', name('trades'), (m) => String(m.trades)],
];

export function Section({ title, children, empty }: { title: string; children?: ReactNode; empty?: string | false | null }) {
  return (
    <section className="lab-card lab-report-section">
      <h3>{title}</h3>
      {empty ? <p className="lab-dim">{empty}</p> : children}
    </section>
  );
}

export function MetricsTable({ results, gross = false, only }: { results: BacktestResults; gross?: boolean; only?: SegmentName }) {
  const sets = gross ? results.gross : results.segments;
  const present = SEGMENT_ORDER.filter((s) => sets[s] && (!only || s === only));
  return (
    <table className="lab-table lab-metrics">
      <thead>
        <tr>
          <th>{gross ? 'Before costs' : 'After costs'}</th>
          {present.map((s) => (
            <th key={s}>{SEGMENT_LABELS[s]}</th>
          ))}
        </tr>
      </thead>
      <tbody>
        {METRIC_ROWS.map(([key, label, show]) => (
          <tr key={key}>
            <th scope="row">{label}</th>
            {present.map((s) => (
              <td key={s}>{show(sets[s]!)}</td>
            ))}
          </tr>
        ))}
      </tbody>
    </table>
  );
}

/** Rows grouped by the family before the colon; regimes without one form the family `other`, listed last. */
function regimeFamilies(rows: BacktestResults['byRegime']) {
  const families = new Map<string, BacktestResults['byRegime']>();
  for (const row of rows) {
    const at = row.regime.indexOf(':');
    const family = at < 0 ? 'other' : row.regime.slice(0, at);
    families.set(family, [...(families.get(family) ?? []), row]);
  }
  const other = families.get('other');
  if (other) {
    families.delete('other');
    families.set('other', other);
  }
  return families;
}

// The family `other` gets a heading only beside named families: on its own it needs none.
function familyHeading(family: string, alone: boolean): ReactNode {
  if (family === 'other') return alone ? null : <h4>Other regimes</h4>;
  const known = FAMILIES[family];
  return (
    <h4>
      {known?.[0] ?? family} {known && <span className="lab-dim">— {known[1]}</span>}
    </h4>
  );
}

const FAMILIES: Record<string, [string, string]> = {
  trend: ['Trend', 'close vs a rising / falling 200-day average'],
  vol: ['Volatility', 'ATR ÷ close tercile, thresholds from past data only'],
};

const regimeValue = (regime: string) => {
  const value = regime.includes(':') ? regime.slice(regime.indexOf(':') + 1) : regime;
  // Capitalised as the report's other labels ("Up", "High"), whatever case the worker wrote.
  return value === 'unknown' ? 'Unknown (too little history)' : humanize(value);
};

interface ReportProps {
  backtestId: string;
  results: BacktestResults;
  /** The dashboard's segment switch; Backtesting shows every segment. */
  segment?: SegmentName | 'all';
  gross?: boolean;
  /** The segment the benchmark is compared over: the one the headline or the segment switch shows. */
  benchmarkSegment?: SegmentName;
  /** The spec has a zone rule, so its trades carry S&D scores; false leaves the score chart out. */
  zones?: boolean;
}

const MONTHLY_ROW = 24;

function BenchmarkTable({ comparison }: { comparison: BenchmarkComparison }) {
  const { segment, period, rows } = comparison;
  const span = period ? `${dateOnly(period.start)} – ${dateOnly(period.end)}` : '';
  return (
    <>
      <p className="lab-dim">
        {segment ? `Over the ${segment === 'full' ? 'full period' : `${SEGMENT_LABELS[segment]} segment`}, ${span}.` : `Over the whole run, ${span}.`}
      </p>
      <table className="lab-table lab-benchmark">
        <thead>
          <tr><th>Series</th><th>Net return</th><th>CAGR</th><th>Sharpe</th><th>Max drawdown</th></tr>
        </thead>
        <tbody>
          {rows.map((b) => (
            <tr key={b.label} data-kind={b.kind}>
              <td>{b.label}</td><td>{pct(b.netReturn)}</td><td>{pct(b.cagr)}</td><td>{num(b.sharpe)}</td>
              <td>{b.maxDrawdown === null ? '—' : pct(-Math.abs(b.maxDrawdown))}</td>
            </tr>
          ))}
        </tbody>
      </table>
      {rows.some((b) => b.kind === 'relative') && (
        <p className="lab-dim">
          The relative row follows the strategy's value divided by the benchmark's: its return is the excess over the benchmark, and its drawdown the deepest fall
          behind the benchmark from a relative high — not a loss of the strategy's own.
        </p>
      )}
    </>
  );
}

/** Charts and tables of a results file, in report order. */
export function BacktestReport({ backtestId, results, segment, gross = false, benchmarkSegment = 'full', zones = true }: ReportProps) {
  const palette = useMemo(() => chartPalette(), []);
  const charts = useMemo(
    () => ({
      equity: results.equity.length ? equityOption(results, palette) : null,
      drawdown: results.equity.length ? drawdownOption(results, palette) : null,
      monthly: results.monthly.length ? monthlyOption(results, palette) : null,
      yearly: results.yearly.length ? yearlyOption(results, palette) : null,
      pnl: results.distribution.pnl.length ? distributionOption(results.distribution.pnl, '$', palette) : null,
      r: results.distribution.r.length ? distributionOption(results.distribution.r, 'R', palette) : null,
      score: zones && results.scoreVsR.length ? scoreVsROption(results, palette) : null,
      sensitivity: sensitivityOption(results, palette),
    }),
    [results, palette, zones],
  );
  const comparison = useMemo(() => benchmarkComparison(results, benchmarkSegment), [results, benchmarkSegment]);
  const years = new Set(results.monthly.map((m) => m.year)).size;
  const noTrades = results.trades.length === 0;
  const ablation = results.ablation ? orderAblation(results.ablation) : null;

  return (
    <div className="lab-results-report">
      <Section title="Metrics by segment">
        <MetricsTable results={results} gross={gross} only={segment && segment !== 'all' ? segment : undefined} />
      </Section>
      <Section title="Equity curve" empty={!charts.equity && 'This run produced no equity series.'}>
        {charts.equity && <EChart option={charts.equity} height={280} label="Equity curve, net solid and gross dashed" />}
      </Section>
      <Section title="Drawdown" empty={!charts.drawdown && 'This run produced no equity series.'}>
        {charts.drawdown && <EChart option={charts.drawdown} height={160} label="Drawdown" />}
      </Section>
      <Section title="Monthly returns" empty={!charts.monthly && 'This run has no monthly returns.'}>
        {charts.monthly && <EChart option={charts.monthly} height={Math.max(160, 72 + years * MONTHLY_ROW)} label="Monthly returns" />}
      </Section>
      <Section title="Yearly returns" empty={!charts.yearly && 'This run has no yearly returns.'}>
        {charts.yearly && <EChart option={charts.yearly} height={220} label="Yearly returns" />}
      </Section>
      <div className="lab-grid">
        <Section title="Distribution of net P&L" empty={(noTrades || !charts.pnl) && 'No closed trades in this run, so there is no P&L distribution.'}>
          {charts.pnl && <EChart option={charts.pnl} height={200} label="Distribution of net P&L" />}
        </Section>
        <Section title="Distribution of R" empty={(noTrades || !charts.r) && 'No closed trades in this run, so there is no R distribution.'}>
          {charts.r && <EChart option={charts.r} height={200} label="Distribution of R" />}
        </Section>
      </div>
      <Section title="Trades">
        <p className="lab-dim">Click a trade for its chart, zone, levels and exit reason.</p>
        <TradesTable backtestId={backtestId} trades={results.trades} segment={segment} />
      </Section>
      <Section title="Benchmark comparison" empty={!comparison && 'No benchmark was computed for this run (benchmark off in its plan).'}>
        {comparison && <BenchmarkTable comparison={comparison} />}
      </Section>
      <Section title="By symbol" empty={results.bySymbol.length === 0 && 'No closed trades in this run.'}>
        <table className="lab-table">
          <thead>
            <tr><th>Symbol</th><th>Trades</th><th>Net P&L</th><th>Expectancy</th><th>Win rate</th><th>Profit factor</th></tr>
          </thead>
          <tbody>
            {results.bySymbol.map((s) => (
              <tr key={s.symbol}><td>{s.symbol}</td><td>{s.trades}</td><td>{money(s.netPnl)}</td><td>{rText(s.expectancyR)}</td><td>{pct(s.winRate, 1)}</td><td>{num(s.profitFactor)}</td></tr>
            ))}
          </tbody>
        </table>
      </Section>
      <Section title="By market regime" empty={results.byRegime.length === 0 && 'No closed trades in this run.'}>
        {[...regimeFamilies(results.byRegime)].map(([family, rows], _, all) => (
          <div key={family}>
            {familyHeading(family, all.length === 1)}
            <table className="lab-table">
              <tbody>
                {rows.map((r) => (
                  <tr key={r.regime}><td>{regimeValue(r.regime)}</td><td>{r.trades} trades</td><td>{money(r.netPnl)}</td><td>{rText(r.expectancyR)}</td><td>{pct(r.winRate, 1)}</td></tr>
                ))}
              </tbody>
            </table>
          </div>
        ))}
      </Section>
      <Section title="Factor ablation" empty={!ablation && 'Ablation was not run for this backtest (not enabled in its plan).'}>
        {ablation && <AblationTable ablation={ablation} />}
      </Section>
      <Section title="Monte Carlo" empty={!results.monteCarlo && 'Monte Carlo was not run for this backtest (not enabled in its plan).'}>
        {results.monteCarlo && (
          <table className="lab-table">
            <thead><tr><th>{results.monteCarlo.n} resamples</th><th>5th</th><th>Median</th><th>95th</th></tr></thead>
            <tbody>
              <tr><th scope="row">Max drawdown</th><td>{pct(results.monteCarlo.maxDrawdown.p5)}</td><td>{pct(results.monteCarlo.maxDrawdown.p50)}</td><td>{pct(results.monteCarlo.maxDrawdown.p95)}</td></tr>
              <tr><th scope="row">Final return</th><td>{pct(results.monteCarlo.finalReturn.p5)}</td><td>{pct(results.monteCarlo.finalReturn.p50)}</td><td>{pct(results.monteCarlo.finalReturn.p95)}</td></tr>
              <tr><th scope="row">Chance of a loss</th><td colSpan={3}>{pct(results.monteCarlo.probLoss, 1)}</td></tr>
            </tbody>
          </table>
        )}
      </Section>
      <Section title="Control group" empty={!results.control && 'The control-group test was not run for this backtest (not enabled in its plan).'}>
        {results.control && (
          <p>
            Real expectancy {rText(results.control.realExpectancyR)} against {results.control.n} random controls (median{' '}
            {rText(results.control.controlExpectancyR?.p50)}, 5th–95th {rText(results.control.controlExpectancyR?.p5)} to{' '}
            {rText(results.control.controlExpectancyR?.p95)}) · {percentile(results.control.percentile)} of the controls · p-value {num(results.control.pValue, 3)}
          </p>
        )}
      </Section>
      <Section
        title="Walk-forward"
        empty={
          results.walkForward === null
            ? 'Walk-forward was not run for this backtest (not enabled in its plan).'
            : results.walkForward.length === 0 && 'Walk-forward ran but produced no folds — the history was too short for one train + test window.'
        }
      >
        <div className="lab-table-scroll">
        <table className="lab-table lab-walk-forward">
          <thead><tr><th>Fold</th><th>Train</th><th>Test</th><th>IS Sharpe</th><th>OOS Sharpe</th><th>OOS return</th><th>OOS trades</th><th>Parameters</th></tr></thead>
          <tbody>
            {(results.walkForward ?? []).map((f) => (
              <tr key={f.fold}>
                <td>{f.fold}</td><td className="lab-nowrap">{dateOnly(f.trainStart)} – {dateOnly(f.trainEnd)}</td>
                <td className="lab-nowrap">{dateOnly(f.testStart)} – {dateOnly(f.testEnd)}</td>
                <td className="lab-nowrap">{num(f.isSharpe)}</td><td className="lab-nowrap">{num(f.oosSharpe)}</td><td className="lab-nowrap">{pct(f.oosReturn)}</td>
                <td>{f.oosTrades}</td>
                <WalkForwardParams params={f.params} />
              </tr>
            ))}
          </tbody>
        </table>
        </div>
      </Section>
      <Section title="Parameter sensitivity" empty={!charts.sensitivity && 'Parameter sensitivity was not run for this backtest (not enabled in its plan).'}>
        {charts.sensitivity && <EChart option={charts.sensitivity} height={260} label="Parameter sensitivity" />}
      </Section>
      {zones && (
      <Section title="S&D score against realised R" empty={!charts.score && 'No scored trades in this run (the strategy may not use S&D zones, or it took no trades).'}>
        {charts.score && <EChart option={charts.score} height={240} label="Score against realised R" />}
        {results.scoreBuckets.length > 0 && (
          <table className="lab-table">
            <thead><tr><th>Score</th><th>Trades</th><th>Expectancy</th><th>Win rate</th></tr></thead>
            <tbody>
              {results.scoreBuckets.map((b) => (
                <tr key={`${b.lo}-${b.hi}`}><td>{num(b.lo, 0)}–{num(b.hi, 0)}</td><td>{b.trades}</td><td>{rText(b.expectancyR)}</td><td>{pct(b.winRate, 1)}</td></tr>
              ))}
            </tbody>
          </table>
        )}
      </Section>
      )}
    </div>
  );
}

function WalkForwardParams({ params }: { params: Record<string, unknown> }) {
  const text = Object.entries(params)
    .map(([k, v]) => `${k} = ${typeof v === 'number' ? specNumber(v) : String(v)}`)
    .join(', ');
  return (
    <td className="lab-code-inline lab-wf-params" title={text}>
      <span className="lab-clamp">{text}</span>
    </td>
  );
}

export function AblationTable({ ablation }: { ablation: ReturnType<typeof orderAblation> }) {
  const row = (r: NonNullable<BacktestResults['ablation']>[number], label: string, full = false) => (
    <tr key={r.component}>
      <td>{label}</td><td>{r.trades}</td><td>{rText(r.expectancyR)}</td><td>{num(r.sharpe)}</td><td>{pct(r.netReturn)}</td>
      <td>{full ? '—' : rText(r.deltaExpectancyR)}</td><td>{full ? '—' : signedNum(r.deltaSharpe)}</td>
    </tr>
  );
  return (
    <table className="lab-table">
      <thead><tr><th>Without</th><th>Trades</th><th>Expectancy</th><th>Sharpe</th><th>Net return</th><th>Δ Expectancy</th><th>Δ Sharpe</th></tr></thead>
      <tbody>
        {ablation.baseline && row(ablation.baseline, 'Full strategy', true)}
        {ablation.removed.map((r) => row(r, ablationKind(r.component)))}
      </tbody>
    </table>
  );
}
