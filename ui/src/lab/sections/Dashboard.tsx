// The Dashboard: only runs with all three independent audits and a final verdict, the shown run's
// results with segment and net/gross switches, and an equity comparison with other strategies.
import { useEffect, useMemo, useState } from 'react';
import { errorMessage } from '../../ipc';
import { plural } from '../format';
import { goTo, useChangeCount } from '../useLab';
import {
  MODE_LABELS,
  SEGMENT_ORDER,
  VERDICT_LABELS,
  exclusionAfterDetail,
  exclusionBeforeDetail,
  exclusionSummary,
  labelOf,
  notYetAudited,
  mapLimited,
  orderAudited,
  segmentOfHeadline,
  verdictStatement,
  type Exclusion,
} from '../backtestModel';
import { backtestDetail, backtestResults } from '../backtestCache';
import type { Backtest, BacktestResults, SegmentName } from '../backtestTypes';
import { EChart } from '../charts/EChart';
import { chartPalette } from '../charts/palette';
import { SEGMENT_LABELS, comparisonOption } from '../charts/reportCharts';
import { rText } from '../reportFormat';
import { hasZoneRule } from '../strategyModel';
import { useBacktestList } from './Backtests';
import { BacktestReport } from './BacktestReport';
import type { SectionProps } from './sectionProps';
import './sections.css';

export const DETAIL_REQUESTS_AT_ONCE = 6;

interface Sorted {
  audited: Backtest[];
  excluded: Map<string, Exclusion>;
}

/** Sorts the runs into audited and excluded ones, fetching details at most six at a time. */
function useAuditedRuns(runs: Backtest[] | null, token: number): Sorted | null {
  const [sorted, setSorted] = useState<Sorted | null>(null);
  useEffect(() => {
    if (!runs) return;
    let live = true;
    const excluded = new Map<string, Exclusion>();
    const candidates: Backtest[] = [];
    for (const run of runs) {
      const reason = exclusionBeforeDetail(run);
      if (reason) excluded.set(run.id, reason);
      else candidates.push(run);
    }
    void mapLimited(candidates, DETAIL_REQUESTS_AT_ONCE, (run) =>
      backtestDetail(run).then(
        (detail) => exclusionAfterDetail(run, detail, null),
        (failure: unknown) => exclusionAfterDetail(run, null, errorMessage(failure)),
      ),
    ).then((reasons) => {
      if (!live) return;
      const audited: Backtest[] = [];
      candidates.forEach((run, i) => {
        const reason = reasons[i];
        if (reason) excluded.set(run.id, reason);
        else audited.push(run);
      });
      setSorted({ audited: orderAudited(audited), excluded });
    });
    return () => {
      live = false;
    };
  }, [runs, token]);
  return sorted;
}

function runLabel(run: Backtest): string {
  return `${run.id} · ${run.strategyName} v${run.version}`;
}

/** The figures a run is listed with: those of the segment the view shows for the shown run, else its stored headline's. */
export interface ShownFigures {
  runId: string;
  segment: SegmentName;
  results: BacktestResults;
}

/**
 * A run as the picker and the list of audited runs name it, its expectancy and trades headed by the segment they
 * come from: the shown run's follow the segment switch, any other run's are its headline's (the validation
 * segment of a validation run).
 */
export function pickerEntry(run: Backtest, shown: ShownFigures | null): string {
  const own = shown && shown.runId === run.id ? shown.results.segments[shown.segment] : undefined;
  const segment = own ? shown!.segment : segmentOfHeadline(run, null);
  const figures = own ?? run.headline;
  const over = segment === 'full' ? SEGMENT_LABELS.full : `${SEGMENT_LABELS[segment]} segment`;
  return `${runLabel(run)} · ${labelOf(VERDICT_LABELS, run.verdict)} · ${MODE_LABELS[run.mode] ?? run.mode} · ${over}: ${rText(figures?.expectancyR)} · ${plural(
    figures?.trades ?? 0,
    'trade',
    'trades',
  )}`;
}

function useResultsOf(runs: (Backtest | null)[]): (BacktestResults | null)[] {
  const [answers, setAnswers] = useState<Record<string, BacktestResults>>({});
  const ids = runs.map((r) => r?.id ?? '').join(',');
  useEffect(() => {
    let live = true;
    for (const run of runs) {
      if (!run || answers[run.id]) continue;
      backtestResults(run).then(
        (value) => live && setAnswers((a) => ({ ...a, [run.id]: value })),
        () => {},
      );
    }
    return () => {
      live = false;
    };
  }, [ids]); // eslint-disable-line react-hooks/exhaustive-deps
  return runs.map((r) => (r ? (answers[r.id] ?? null) : null));
}

function EquityComparison({ shown, audited }: { shown: Backtest; audited: Backtest[] }) {
  const defaults = useMemo(() => {
    const others = new Map<string, Backtest>();
    for (const run of audited) {
      if (run.strategyId === shown.strategyId) continue;
      const held = others.get(run.strategyId);
      if (!held || (held.verdict !== 'passed' && run.verdict === 'passed')) others.set(run.strategyId, run);
    }
    return [...others.values()].slice(0, 3).map((r) => r.id);
  }, [shown.id, shown.strategyId, audited]); // eslint-disable-line react-hooks/exhaustive-deps
  const [slots, setSlots] = useState<(string | null)[]>([null, null, null]);
  useEffect(() => setSlots([0, 1, 2].map((i) => defaults[i] ?? null)), [defaults]);
  const byId = useMemo(() => new Map(audited.map((r) => [r.id, r])), [audited]);
  const compared = [shown, ...slots.map((id) => (id ? (byId.get(id) ?? null) : null))];
  const answers = useResultsOf(compared);
  const option = useMemo(() => {
    const lines = compared.flatMap((run, i) => (run && answers[i] ? [{ label: runLabel(run), equity: answers[i]!.equity }] : []));
    return lines.length ? comparisonOption(lines, chartPalette()) : null;
  }, [answers.map((a) => (a ? a.id : '')).join(','), slots.join(',')]); // eslint-disable-line react-hooks/exhaustive-deps

  return (
    <section className="lab-card">
      <h3>Equity comparison</h3>
      <p className="lab-dim">Each run indexed to 100 at its start.</p>
      <div className="lab-slots">
        {slots.map((id, i) => (
          <select
            key={i}
            aria-label={`Comparison ${i + 1}`}
            value={id ?? ''}
            onChange={(e) => setSlots((s) => s.map((v, j) => (j === i ? e.target.value || null : v)))}
          >
            <option value="">Empty slot</option>
            {audited
              .filter((r) => r.id !== shown.id && (r.id === id || !slots.includes(r.id)))
              .map((r) => (
                <option key={r.id} value={r.id}>
                  {runLabel(r)}
                </option>
              ))}
          </select>
        ))}
      </div>
      {option ? <EChart option={option} height={240} label="Equity comparison" /> : <div className="spinner" aria-label="Loading" />}
    </section>
  );
}

function RunView({
  run,
  audited,
  segment,
  onSegment,
  onResults,
}: {
  run: Backtest;
  audited: Backtest[];
  segment: SegmentName;
  onSegment: (segment: SegmentName) => void;
  onResults: (results: BacktestResults | null) => void;
}) {
  const setSegment = onSegment;
  const [gross, setGross] = useState(false);
  const [results, setResults] = useState<BacktestResults | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    setResults(null);
    setError(null);
    backtestResults(run).then(
      (value) => live && setResults(value),
      (failure: unknown) => live && setError(errorMessage(failure)),
    );
    return () => {
      live = false;
    };
  }, [run.id, run.status, run.finishedAt, run.hasResults]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => onResults(results), [results]); // eslint-disable-line react-hooks/exhaustive-deps
  const [zones, setZones] = useState(true);
  useEffect(() => {
    let live = true;
    backtestDetail(run).then(
      (detail) => live && setZones(hasZoneRule(detail.spec)),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [run.id]); // eslint-disable-line react-hooks/exhaustive-deps
  const segments = results ? SEGMENT_ORDER.filter((s) => results.segments[s]) : [];
  const shownResults = useMemo(() => {
    if (!results) return null;
    if (segment === 'full') return results;
    const inSegment = results.equity.filter((p) => p.segment === segment);
    return { ...results, equity: inSegment.length ? inSegment : results.equity };
  }, [results, segment]);

  return (
    <div className="lab-dashboard-run" data-run={run.id}>
      <section className="lab-card">
        {run.verdict !== 'passed' && <p className="lab-warning-text">Did not pass validation — shown for inspection only.</p>}
        <h3>{runLabel(run)}</h3>
        <p>{verdictStatement(run)}</p>
        <div className="lab-switches">
          <div className="lab-chips" role="group" aria-label="Segment">
            {segments.map((s) => (
              <button key={s} type="button" className={`lab-chip${segment === s ? ' active' : ''}`} aria-pressed={segment === s} onClick={() => setSegment(s)}>
                {SEGMENT_LABELS[s]}
              </button>
            ))}
          </div>
          <div className="lab-chips" role="group" aria-label="Costs">
            <button type="button" className={`lab-chip${!gross ? ' active' : ''}`} aria-pressed={!gross} onClick={() => setGross(false)}>
              Net
            </button>
            <button type="button" className={`lab-chip${gross ? ' active' : ''}`} aria-pressed={gross} onClick={() => setGross(true)}>
              Gross
            </button>
          </div>
        </div>
        <p className="lab-dim">Follows the segment switch above. Click a trade for its chart, zone, levels and exit reason.</p>
      </section>
      {error && <p className="lab-error-text">Couldn't load this run's results file: {error}</p>}
      {!results && !error && <div className="spinner" aria-label="Loading results" />}
      {shownResults && (
        <BacktestReport backtestId={run.id} results={shownResults} segment={segment === 'full' ? 'all' : segment} gross={gross} benchmarkSegment={segment} zones={zones} />
      )}
      <EquityComparison shown={run} audited={audited} />
    </div>
  );
}

export function LabDashboard({ focus }: SectionProps) {
  const token = useChangeCount('backtests');
  const { runs, error, reload } = useBacktestList();
  const sorted = useAuditedRuns(runs, token);
  const [picked, setPicked] = useState<string | null>(null);
  // The segment switch of the shown run, and its results once loaded: a new run starts at the full period.
  const [view, setView] = useState<{ runId: string | null; segment: SegmentName; results: BacktestResults | null }>({ runId: null, segment: 'full', results: null });

  if (!runs || !sorted) {
    if (error && !runs)
      return (
        <div className="lab-card lab-error">
          <h3>Couldn't load results</h3>
          <p className="lab-error-text">{error}</p>
          <button className="primary-button" onClick={reload}>
            Try again
          </button>
        </div>
      );
    return <div className="spinner" aria-label="Loading results" />;
  }

  const { audited, excluded } = sorted;
  const passed = audited.filter((r) => r.verdict === 'passed');
  const focusRun = focus?.startsWith('BT-') ? audited.find((r) => r.id === focus) : undefined;
  const focusStrategy = focus?.startsWith('STR-') ? audited.find((r) => r.strategyId === focus) : undefined;
  const shown = audited.find((r) => r.id === picked) ?? focusRun ?? focusStrategy ?? passed[0] ?? null;
  const excludedFocus = focus?.startsWith('BT-') ? excluded.get(focus) : undefined;
  const summary = exclusionSummary(excluded.values());
  const count = (verdict: string) => audited.filter((r) => r.verdict === verdict).length;
  const segment = shown && view.runId === shown.id ? view.segment : 'full';
  const figures = shown && view.runId === shown.id && view.results ? { runId: shown.id, segment, results: view.results } : null;

  return (
    <div className="lab-dashboard">
      {error && <p className="lab-error-text">Refresh failed: {error}. Showing the last loaded results.</p>}
      {excludedFocus && (
        <p className="lab-notice">
          {focus} isn't shown here because {excludedFocus.reason}.{' '}
          <button type="button" className="lab-link" onClick={() => goTo('backtesting', focus)}>
            Open it in Backtesting
          </button>
        </p>
      )}
      {summary && <p className="lab-dim lab-excluded">{summary}</p>}
      {audited.length > 0 && (
        <label className="lab-picker">
          <span>Run</span>
          <select value={shown?.id ?? ''} onChange={(e) => setPicked(e.target.value || null)} aria-label="Audited run">
            {!shown && <option value="">Choose an audited run</option>}
            {audited.map((r) => (
              <option key={r.id} value={r.id}>
                {pickerEntry(r, figures)}
              </option>
            ))}
          </select>
        </label>
      )}
      {passed.length === 0 && (
        <section className="lab-card">
          <h3>No strategy has passed validation yet</h3>
          <div className="lab-tiles">
            <div className="lab-tile"><span className="lab-tile-value">{count('failed')}</span> Failed validation</div>
            <div className="lab-tile"><span className="lab-tile-value">{count('inconclusive')}</span> Inconclusive</div>
            <div className="lab-tile"><span className="lab-tile-value">{count('invalid')}</span> Invalid</div>
            <div className="lab-tile"><span className="lab-tile-value">{notYetAudited(excluded.values())}</span> Not fully audited yet</div>
          </div>
          {audited.length === 0 ? (
            <p className="lab-dim">
              No backtest has completed its audit trail yet. As soon as all three independent auditors have judged a run, its results appear here — whatever the
              verdict.
            </p>
          ) : (
            <>
              <h4>Audited runs — open one to inspect why it did not pass</h4>
              <div className="lab-rows">
                {audited.slice(0, 8).map((r) => (
                  <button key={r.id} type="button" className="lab-row" onClick={() => setPicked(r.id)}>
                    {pickerEntry(r, figures)}
                  </button>
                ))}
              </div>
              {audited.length > 8 && <p className="lab-dim">{audited.length - 8} more in the picker above.</p>}
            </>
          )}
        </section>
      )}
      <p className="lab-dim">
        A strategy is never marked forward validated automatically: that needs real paper or forward results, and no paper session runs from this app yet.
      </p>
      {shown && (
        <RunView
          key={shown.id}
          run={shown}
          audited={audited}
          segment={segment}
          onSegment={(next) => setView((v) => ({ runId: shown.id, segment: next, results: v.runId === shown.id ? v.results : null }))}
          onResults={(results) => setView((v) => (v.runId === shown.id ? { ...v, results } : { runId: shown.id, segment: 'full', results }))}
        />
      )}
    </div>
  );
}
