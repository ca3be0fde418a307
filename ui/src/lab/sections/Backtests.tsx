// The Backtesting section: every run with its filters, and the selected run's state, report, verdict
// explanation, audits, results and trades.
import { useEffect, useMemo, useState } from 'react';
import { Markdown } from '../../chat/Markdown';
import { errorMessage, invoke } from '../../ipc';
import { focusTarget, useFocusHighlight } from '../focus';
import { formatTime } from '../format';
import { RecordLink } from '../RecordLink';
import { useKeyedLoader } from '../useKeyedLoader';
import { goTo, useChangeCount } from '../useLab';
import {
  MODE_LABELS,
  VERDICT_FILTERS,
  isRunning,
  matchesVerdict,
  newestFirst,
  runBadge,
  defaultRun,
  segmentOfHeadline,
  segmentPeriod,
  type VerdictFilter,
} from '../backtestModel';
import type { Backtest } from '../backtestTypes';
import { SEGMENT_LABELS } from '../charts/reportCharts';
import { hasZoneRule } from '../strategyModel';
import { dateOnly, pct, rText } from '../reportFormat';
import { BacktestReport } from './BacktestReport';
import type { SectionProps } from './sectionProps';
import './sections.css';
import { useBacktestRun } from './useBacktestRun';
import { AuditPanels, VerdictExplanation } from './VerdictPanel';

export const BACKTEST_LIST_LIMIT = 500;

interface ListState {
  runs: Backtest[] | null;
  error: string | null;
}

/** `lab_backtests` at mount and on every change of the backtests counter; a failed reload keeps the list. */
export function useBacktestList(limit = BACKTEST_LIST_LIMIT): ListState & { reload: () => void } {
  const token = useChangeCount('backtests');
  const [state, setState] = useState<ListState>({ runs: null, error: null });
  const [retry, setRetry] = useState(0);
  useEffect(() => {
    let live = true;
    invoke('lab_backtests', { query: { limit } }).then(
      (runs) => live && setState({ runs: newestFirst(Array.isArray(runs) ? runs : []), error: null }),
      (failure: unknown) => live && setState((s) => ({ runs: s.runs, error: errorMessage(failure) })),
    );
    return () => {
      live = false;
    };
  }, [token, retry, limit]);
  return { ...state, reload: () => setRetry((n) => n + 1) };
}

const NOT_REPORTED =
  'A research run its task did not report: research runs are exploratory, and only a run its task reports is audited. It waits for no audit and has no verdict.';

function RunRow({ run, selected, onSelect }: { run: Backtest; selected: boolean; onSelect: () => void }) {
  return (
    <button type="button" className={`lab-row lab-run${selected ? ' selected' : ''}`} onClick={onSelect} aria-pressed={selected} {...focusTarget(run.id)}>
      <span className="lab-id">{run.id}</span>
      <span className="lab-run-name" title={`${run.strategyName} v${run.version}`}>
        {run.strategyName} <span className="lab-run-version">{`v${run.version}`}</span>
      </span>
      <span className="lab-dim lab-run-mode">{MODE_LABELS[run.mode] ?? run.mode}</span>
      <span className={`lab-badge verdict-${run.verdict}`}>{runBadge(run)}</span>
      <span className="lab-dim lab-run-time">{formatTime(run.createdAt)}</span>
    </button>
  );
}

function RunDetail({ run, token }: { run: Backtest; token: number }) {
  const { detail, detailError, results, resultsError, resultsLoading } = useBacktestRun(run, token);
  const headline = run.headline;
  const headlineSegment = segmentOfHeadline(run, results);
  const headlinePeriod = results ? segmentPeriod(results, headlineSegment) : null;
  return (
    <div className="lab-run-detail">
      <section className="lab-card">
        <div className="lab-card-head">
          <h3>
            <span className="lab-id">{run.id}</span> · {run.strategyName} v{run.version}
          </h3>
          <span className={`lab-badge verdict-${run.verdict}`}>{runBadge(run)}</span>
        </div>
        <p className="lab-dim">
          {MODE_LABELS[run.mode] ?? run.mode} run · whole run {dateOnly(run.period.start)} – {dateOnly(run.period.end)} · strategy <RecordLink id={run.strategyId} /> version{' '}
          <RecordLink id={run.strategyVersionId} />
        </p>
        {headline && (
          <p className="lab-headline">
            <b>
              {SEGMENT_LABELS[headlineSegment]}
              {headlineSegment !== 'full' && ' segment'}
              {headlinePeriod && ` · ${dateOnly(headlinePeriod.start)} – ${dateOnly(headlinePeriod.end)}`}
            </b>
            {': '}
            net return {pct(headline.netReturn)} · {headline.trades} trades · expectancy {rText(headline.expectancyR)} · Sharpe{' '}
            {headline.sharpe === null ? '—' : headline.sharpe.toFixed(2)} · max drawdown {pct(headline.maxDrawdown === null ? null : -Math.abs(headline.maxDrawdown))}
          </p>
        )}
        {run.verdictReason && <p>{run.verdictReason}</p>}
        {run.stressOf && (
          <p className="lab-notice">
            The cost-stress run of <RecordLink id={run.stressOf} />: the same version and plan with higher costs. It is referenced in that run's report and
            never audited itself: it settles with that run's verdict.
          </p>
        )}
        {run.status === 'queued' && <p className="lab-notice">Queued for the Python backtest engine. Results, audits and charts appear here as soon as they exist.</p>}
        {run.status === 'running' && (
          <p className="lab-notice">The engine is running this backtest. Nothing here is final until the run finishes and all three independent audits are in.</p>
        )}
        {run.kind === 'cut_by_restart' && (
          <p className="lab-error-text">Orvo was closed while this backtest was running, so a restart cut it before it finished. No results were produced.</p>
        )}
        {run.kind === 'not_reported' && <p className="lab-notice">{NOT_REPORTED}</p>}
        {run.kind === 'engine_failed' && (
          <p className="lab-error-text">
            {run.verdictReason ? `The backtest engine failed: ${run.verdictReason}` : 'The backtest engine failed.'} No results were produced, so nothing here can
            be validated.
          </p>
        )}
        {results?.lowPowerWarning && (
          <p className="lab-warning-text">
            <b>Low statistical power.</b> {results.lowPowerWarning}
          </p>
        )}
        {results && results.warnings.length > 0 && (
          <ul className="lab-warnings">
            {results.warnings.map((w, i) => (
              <li key={i}>{w}</li>
            ))}
          </ul>
        )}
      </section>
      {detailError && <p className="lab-error-text">Couldn't load this run's details: {detailError}</p>}
      {detail && (
        <>
          <section className="lab-card">
            <h3>Report</h3>
            {detail.report ? (
              <Markdown text={detail.report} />
            ) : (
              <p className="lab-dim">
                {isRunning(run)
                  ? 'The report is written after the run finishes.'
                  : run.kind === 'not_reported'
                    ? 'Its task did not report this research run, so it has no report.'
                    : 'No report has been submitted for this run yet.'}
              </p>
            )}
          </section>
          <VerdictExplanation detail={detail} results={results} />
          <AuditPanels detail={detail} reported={run.kind !== 'not_reported'} />
          <details className="lab-card">
            <summary>How this run was split, stressed and checked — fixed before it ran.</summary>
            <pre className="lab-code">{JSON.stringify(detail.plan, null, 2)}</pre>
          </details>
        </>
      )}
      {resultsError && <p className="lab-error-text">Couldn't load this run's results file: {resultsError}</p>}
      {!run.hasResults && (
        <p className="lab-dim">
          {run.kind === 'cut_by_restart'
            ? 'A restart cut the run, so there are no results.'
            : run.status === 'failed'
            ? 'The engine failed, so there are no results.'
            : isRunning(run)
              ? 'Results appear when the engine finishes.'
              : 'This run has no stored results file.'}
        </p>
      )}
      {resultsLoading && !results && <div className="spinner" aria-label="Loading results" />}
      {results && <BacktestReport backtestId={run.id} results={results} benchmarkSegment={headlineSegment} zones={hasZoneRule(detail?.spec)} />}
    </div>
  );
}

export function BacktestingView({ focus }: SectionProps) {
  const token = useChangeCount('backtests');
  const { runs, error, reload } = useBacktestList();
  const [verdict, setVerdict] = useState<VerdictFilter>('all');
  const [strategy, setStrategy] = useState<string>(focus?.startsWith('STR-') ? focus : 'all');
  const [chosen, setChosen] = useState<string | null>(null);
  useEffect(() => {
    if (focus?.startsWith('STR-')) setStrategy(focus);
    if (focus?.startsWith('BT-')) setChosen(null);
  }, [focus]);

  const strategyList = useKeyedLoader('all', () => invoke('lab_strategies'), useChangeCount('strategies'));
  const strategies = useMemo(() => {
    const names = new Map<string, string>();
    for (const s of strategyList.data ?? []) names.set(s.id, s.name);
    for (const r of runs ?? []) if (!names.has(r.strategyId)) names.set(r.strategyId, r.strategyName);
    return [...names];
  }, [runs, strategyList.data]);
  const matching = useMemo(
    () => (runs ?? []).filter((r) => matchesVerdict(r, verdict) && (strategy === 'all' || r.strategyId === strategy)),
    [runs, verdict, strategy],
  );
  const wanted = chosen ?? (focus?.startsWith('BT-') ? focus : null);
  const selected = matching.find((r) => r.id === wanted) ?? defaultRun(matching);
  const full = (runs?.length ?? 0) >= BACKTEST_LIST_LIMIT;
  const missingFocus = focus?.startsWith('BT-') && runs && !runs.some((r) => r.id === focus) ? focus : null;
  useFocusHighlight(focus?.startsWith('BT-') ? focus : null, Boolean(runs));

  if (!runs) {
    if (error)
      return (
        <div className="lab-card lab-error">
          <h3>Couldn't load backtests</h3>
          <p className="lab-error-text">{error}</p>
          <button className="primary-button" onClick={reload}>
            Try again
          </button>
        </div>
      );
    return <div className="spinner" aria-label="Loading backtests" />;
  }
  if (runs.length === 0)
    return (
      <div className="lab-card lab-empty">
        <h3>No backtests yet</h3>
        <p className="lab-dim">
          Backtests appear here when the Chief Quant Research Officer sends an approved strategy version to the Head Backtest Engineer during a research session.
          Each run is then checked by three independent auditors.
        </p>
        <button className="primary-button" onClick={() => goTo('sessions')}>
          Go to Sessions
        </button>
      </div>
    );

  const running = runs.filter(isRunning).length;
  return (
    <div className="lab-backtesting">
      <div className="lab-list-head">
        <span>
          {full ? `latest ${BACKTEST_LIST_LIMIT} runs` : `${runs.length} runs`}
          {running > 0 && ` · ${running} running`}
          {error && ` · refresh failed: ${error}`}
        </span>
        <div className="lab-chips" role="group" aria-label="Verdict">
          {VERDICT_FILTERS.map(([id, label]) => (
            <button key={id} type="button" className={`lab-chip${verdict === id ? ' active' : ''}`} aria-pressed={verdict === id} onClick={() => setVerdict(id)}>
              {label}
            </button>
          ))}
        </div>
        <select aria-label="Strategy" value={strategy} onChange={(e) => setStrategy(e.target.value)}>
          <option value="all">All strategies</option>
          {strategies.map(([id, name]) => (
            <option key={id} value={id}>
              {name} ({id})
            </option>
          ))}
        </select>
      </div>
      {missingFocus && (
        <p className="lab-notice">
          {missingFocus} isn't among the {full ? `latest ${BACKTEST_LIST_LIMIT} ` : ''}backtests the lab returned — it may not exist. Showing the newest run that
          matches the filters instead.
        </p>
      )}
      <div className="lab-split lab-split-runs">
        <div className="lab-rows lab-run-list">
          {matching.length === 0 && <p className="lab-dim">No run matches these filters.</p>}
          {matching.map((r) => (
            <RunRow
              key={r.id}
              run={r}
              selected={r.id === selected?.id}
              onSelect={() => {
                setChosen(r.id);
                goTo('backtesting', r.id);
              }}
            />
          ))}
        </div>
        {selected && <RunDetail key={selected.id} run={selected} token={token} />}
      </div>
    </div>
  );
}
