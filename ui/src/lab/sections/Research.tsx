// The Research section: hypotheses with their reviews, objections and decisions, the knowledge base,
// and every experiment with its parameters, data versions and result tables. Text written by agents
// is shown through the chat's markdown view: no raw HTML, no remote images, web and mail links only.
import { useDeferredValue, useEffect, useMemo, useState } from 'react';
import { Markdown } from '../../chat/Markdown';
import { invoke } from '../../ipc';
import { focusTarget, useFocusHighlight } from '../focus';
import { HYPOTHESIS_STATUSES, KB_KINDS, formatTime, humanize, hypothesisStatusLabel, kbKindLabel, plural, reviewVerdictLabel } from '../format';
import { RecordLink, RecordOpenContext, RefLinks, REF_ORDER } from '../RecordLink';
import { matchesWords, orderObjections, pageIncluding, researchFocus, type ResearchTab } from '../researchModel';
import type { Experiment, ExperimentDetail, Hypothesis, HypothesisDetail } from '../researchTypes';
import type { KbEntry, Refs } from '../types';
import { useKeyedLoader } from '../useKeyedLoader';
import { agentName, useChangeCount, useLab } from '../useLab';
import { pct, rText } from '../reportFormat';
import { CopyButton } from './CopyButton';
import type { SectionProps } from './sectionProps';
import './sections.css';

const LIST_LIMIT = 1000;
const ROW_PAGE = 120;
const KB_PAGE = 30;
/** Research lists its session before its task. */
const RESEARCH_REF_ORDER: (keyof Refs)[] = [...REF_ORDER.filter((k) => k !== 'sessionId' && k !== 'taskId'), 'sessionId', 'taskId'];

const DECISIONS: Record<string, string> = {
  forward: 'Forwarded to the chief',
  reject: 'Rejected',
  needs_revision: 'Sent back for revision',
  approve_for_testing: 'Approved for testing',
  inconclusive: 'Inconclusive',
};
const UNCERTAINTY: Record<string, string> = { low: 'Low uncertainty', medium: 'Medium uncertainty', high: 'High uncertainty' };
export const EXPERIMENT_KINDS: Record<string, string> = {
  sd_scan: 'S&D zone scan',
  sd_zone_outcomes: 'Zone outcomes vs control',
  sd_threshold_sweep: 'Score threshold sweep',
  sd_calibration: 'Score calibration',
  sd_origin_comparison: 'Origin method comparison',
  sd_factor_study: 'Zone factor study',
  event_study: 'Event study',
  volume_study: 'Volume study',
  cot_study: 'COT positioning study',
  macro_regime_study: 'Macro regime study',
  trend_study: 'Trend study',
  seasonality_study: 'Seasonality study',
  custom: 'Custom analysis',
};
const STATUS_LINES: Record<string, string> = {
  proposed: 'Proposed — it goes to its critic once at least one experiment backs it.',
  researching: 'The author is still researching; no critic review yet.',
  under_criticism: 'Under independent criticism.',
  needs_revision: "Sent back to the author to answer the critic's objections (at most two revision rounds).",
  approved_for_testing: 'Approved for testing by the chief — waiting for an independent, audited backtest.',
  tested: 'Tested — the linked strategy version has an audited backtest verdict.',
};

const tableLabel = (table: Record<string, string>, value: string) => table[value] ?? humanize(value);
const byUpdate = <T extends { updatedAt: string }>(list: T[]) => [...list].sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0));

function ListError({ error, onRetry }: { error: string; onRetry: () => void }) {
  return (
    <div className="lab-inline-error">
      <span className="lab-error-text">{error}</span>{' '}
      <button className="ghost-button" onClick={onRetry}>
        Retry
      </button>
    </div>
  );
}

function FilterSelect({ label, value, onChange, all, options }: { label: string; value: string; onChange: (v: string) => void; all: string; options: [string, string][] }) {
  return (
    <select aria-label={label} value={value} onChange={(e) => onChange(e.target.value)}>
      <option value="all">{all}</option>
      {options.map(([id, text]) => (
        <option key={id} value={id}>
          {text}
        </option>
      ))}
    </select>
  );
}

function ShowMore({ when, onMore }: { when: boolean; onMore: () => void }) {
  return when ? (
    <button className="ghost-button" onClick={onMore}>
      Show more
    </button>
  ) : null;
}

// ---- hypotheses ----

function HypothesisView({ id, onMove }: { id: string; onMove: (step: 1 | -1) => void }) {
  const agents = useLab((s) => s.agents);
  const token = useChangeCount('hypotheses') + useChangeCount('experiments');
  const loaded = useKeyedLoader(id, (key) => invoke('lab_hypothesis', { id: key }), token);
  const versionId = loaded.data?.hypothesis.strategyVersionId ?? null;
  const runs = useKeyedLoader(versionId, () => invoke('lab_backtests', { query: { limit: LIST_LIMIT } }), useChangeCount('backtests'));

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey || e.metaKey || e.altKey || e.shiftKey) return;
      const target = e.target as HTMLElement | null;
      if (target && (target.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName))) return;
      if (e.key === 'j' || e.key === 'J') onMove(1);
      if (e.key === 'k' || e.key === 'K') onMove(-1);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onMove]);

  if (loaded.error && !loaded.data) return <ListError error={loaded.error} onRetry={loaded.reload} />;
  if (!loaded.data) return <div className="spinner" aria-label="Loading" />;
  const d: HypothesisDetail = loaded.data;
  const h = d.hypothesis;
  const roundOf = (reviewId: string) => d.reviews.find((r) => r.id === reviewId)?.round ?? 0;
  const cited = new Set(h.evidence.map((e) => e.experimentId));
  const claims = new Map(h.evidence.map((e) => [e.experimentId, e.claim]));
  const trail = [
    { at: h.createdAt, text: `Proposed by ${agentName(agents, h.authorAgent)}` },
    ...d.reviews.map((r) => ({
      at: r.createdAt,
      text: `Review ${r.id} · round ${r.round} · ${reviewVerdictLabel(r.verdict)} — ${d.objections.filter((o) => o.reviewId === r.id).length} objections`,
    })),
    ...d.decisions.map((x) => ({ at: x.createdAt, text: `${tableLabel(DECISIONS, x.decision)} (${x.id}) by ${agentName(agents, x.agentId)}` })),
  ].sort((a, b) => (a.at < b.at ? -1 : 1));
  const versionRuns = (runs.data ?? []).filter((r) => r.strategyVersionId === versionId);

  return (
    <article className="lab-card lab-hypothesis" {...focusTarget(h.id)}>
      <div className="lab-card-head">
        <h3>
          <span className="lab-id">{h.id}</span> {h.title}
        </h3>
        <span className="lab-badge">{hypothesisStatusLabel(h.status)}</span>
      </div>
      <p className="lab-dim">
        {agentName(agents, h.authorAgent)} · critic {agentName(agents, h.criticAgent)} · {h.department === 'fundamental' ? 'Fundamental analysis' : h.department === 'technical' ? 'Technical analysis' : humanize(h.department)}
        {h.uncertainty && ` · ${tableLabel(UNCERTAINTY, h.uncertainty)}`} · revision {h.revision}
      </p>
      {h.finalVerdict ? (
        <>
          <h4>Final verdict</h4>
          <Markdown text={h.finalVerdict} />
        </>
      ) : (
        STATUS_LINES[h.status] && <p>{STATUS_LINES[h.status]}</p>
      )}
      {(h.openCritical > 0 || h.openMajor > 0) && (
        <p className="lab-warning-text">
          {h.openCritical} critical and {h.openMajor} major objections are not resolved.{' '}
          {h.status === 'rejected'
            ? 'They remained open when the hypothesis was rejected.'
            : h.openCritical > 0
              ? 'The chief cannot approve it for testing while a critical objection is open, and it can never be validated with one.'
              : 'It cannot be marked validated while an important objection stays unresolved.'}
        </p>
      )}
      <h4>Statement</h4>
      <dl className="lab-facts">
        <div><dt>Signal</dt><dd>{h.signalName}</dd></div>
        <div><dt>Markets</dt><dd>{h.markets.join(', ') || '—'}</dd></div>
        <div><dt>Data</dt><dd>{h.dataSources.join(', ') || '—'}</dd></div>
      </dl>
      <Markdown text={h.rationale} />
      {h.calculation && <Markdown text={h.calculation} />}
      {d.authorStatement && <Markdown text={d.authorStatement} />}
      {h.testDesign && <Markdown text={h.testDesign} />}
      {h.limitations.length > 0 && (
        <ul className="lab-limitations">
          {h.limitations.map((item, i) => (
            <li key={i}>{item}</li>
          ))}
        </ul>
      )}
      <h4>Evidence</h4>
      {d.experiments.length === 0 && h.evidence.length === 0 ? (
        <p className="lab-dim">No evidence attached yet. A hypothesis needs at least one experiment created by its author's own tool calls before the critic sees it.</p>
      ) : (
        <ul className="lab-rows">
          {[...h.evidence.map((e) => e.experimentId), ...d.experiments.filter((x) => !cited.has(x.id)).map((x) => x.id)].map((eid) => {
            const x = d.experiments.find((e) => e.id === eid);
            return (
              <li key={eid} className="lab-row">
                <RecordLink id={eid} /> {x ? `${tableLabel(EXPERIMENT_KINDS, x.kind)}${x.purpose === null ? '' : ` · ${x.purpose}`}` : 'Experiment record not found in the lab database.'}
                {cited.has(eid) && <span className="lab-badge">cited</span>}
                {claims.get(eid) && <div className="lab-dim">{claims.get(eid)}</div>}
              </li>
            );
          })}
        </ul>
      )}
      <h4>Agreement document</h4>
      {d.criticStatement && <Markdown text={d.criticStatement} />}
      {d.objections.length === 0 ? (
        <p className="lab-dim">No objections raised.</p>
      ) : (
        <ul className="lab-objections">
          {orderObjections(d.objections, roundOf).map((o) => (
            <li key={o.id}>
              <span className="lab-badge">{o.severity}</span> <span className="lab-badge">{o.status}</span> {o.category} — {o.text}
              {o.authorResponse && <div className="lab-dim">Author: {o.authorResponse}</div>}
              {o.resolutionNote && <div className="lab-dim">Resolution: {o.resolutionNote}</div>}
            </li>
          ))}
        </ul>
      )}
      <h4>Review and decision trail</h4>
      <ol className="lab-trail">
        {trail.map((t, i) => (
          <li key={i}>
            <span className="lab-dim">{formatTime(t.at)}</span> {t.text}
          </li>
        ))}
      </ol>
      <h4>Lineage</h4>
      <p>
        {h.parentId ? (
          <>
            Follows <RecordLink id={h.parentId} />
          </>
        ) : (
          'No parent hypothesis.'
        )}
        {d.children.length > 0 && (
          <>
            {' '}
            · follow-ups{' '}
            {d.children.map((c) => (
              <RecordLink key={c.id} id={c.id} />
            ))}
          </>
        )}
      </p>
      <h4>Strategy & backtests</h4>
      {versionId ? (
        <>
          <p>
            Used in strategy version <RecordLink id={versionId} />
          </p>
          {runs.error && !runs.data && <ListError error={runs.error} onRetry={runs.reload} />}
          {runs.data && versionRuns.length === 0 && <p className="lab-dim">No backtests of this strategy version yet.</p>}
          <ul className="lab-rows">
            {versionRuns.map((r) => (
              <li key={r.id} className="lab-row">
                <RecordLink id={r.id} /> {r.period.start?.slice(0, 10) ?? '—'} – {r.period.end?.slice(0, 10) ?? '—'} · {pct(r.headline?.netReturn)} ·{' '}
                {plural(r.headline?.trades ?? 0, 'trade', 'trades')} · {rText(r.headline?.expectancyR)}
              </li>
            ))}
          </ul>
        </>
      ) : (
        <p className="lab-dim">
          Not part of a strategy version yet.
          {h.status === 'approved_for_testing' && ' Approved hypotheses become strategy components when the chief assembles a candidate.'}
        </p>
      )}
    </article>
  );
}

function HypothesesView({ openId, onOpen, onCount }: { openId: string | null; onOpen: (id: string | null) => void; onCount: (n: number) => void }) {
  const agents = useLab((s) => s.agents);
  const list = useKeyedLoader('all', () => invoke('lab_hypotheses', { query: { limit: LIST_LIMIT } }), useChangeCount('hypotheses'));
  const [status, setStatus] = useState('all');
  const [author, setAuthor] = useState('all');
  const [query, setQuery] = useState('');
  const deferred = useDeferredValue(query);
  const [shown, setShown] = useState(ROW_PAGE);
  const all = useMemo(() => byUpdate(list.data ?? []), [list.data]);
  useEffect(() => {
    if (list.data) onCount(list.data.length);
  }, [list.data, onCount]);
  const authors = useMemo(() => {
    const counts = new Map<string, number>();
    for (const h of all) counts.set(h.authorAgent, (counts.get(h.authorAgent) ?? 0) + 1);
    const code = (id: string) => agents.find((a) => a.id === id)?.code ?? id;
    return [...counts].sort((a, b) => code(a[0]).localeCompare(code(b[0]), undefined, { numeric: true }));
  }, [all, agents]);
  const visible = useMemo(
    () =>
      all.filter(
        (h) =>
          (status === 'all' || h.status === status) &&
          (author === 'all' || h.authorAgent === author) &&
          matchesWords(deferred, [h.id, h.title, h.signalName, h.rationale, h.calculation, h.markets.join(' '), h.dataSources.join(' '), agentName(agents, h.authorAgent)]),
      ),
    [all, status, author, deferred, agents],
  );
  const move = (step: 1 | -1) => {
    const at = visible.findIndex((h) => h.id === openId);
    const next = visible[at + step];
    if (at >= 0 && next) onOpen(next.id);
  };

  if (list.error && !list.data) return <ListError error={list.error} onRetry={list.reload} />;
  if (!list.data) return <div className="spinner" aria-label="Loading" />;
  if (all.length === 0 && !openId) return <p className="lab-dim">No hypotheses yet</p>;
  return (
    <div className="lab-split">
      <div>
        {list.error && <ListError error={list.error} onRetry={list.reload} />}
        <div className="lab-chips" role="group" aria-label="Hypothesis status">
          <button type="button" className={`lab-chip${status === 'all' ? ' active' : ''}`} onClick={() => setStatus('all')}>
            All {all.length}
          </button>
          {HYPOTHESIS_STATUSES.map(([id, label]) => (
            <button key={id} type="button" className={`lab-chip${status === id ? ' active' : ''}`} aria-pressed={status === id} onClick={() => setStatus(id)}>
              {label} {all.filter((h) => h.status === id).length}
            </button>
          ))}
        </div>
        <div className="lab-filters">
          <FilterSelect label="Author" value={author} onChange={setAuthor} all="All authors" options={authors.map(([id, n]) => [id, `${agentName(agents, id)} (${n})`])} />
          <input type="search" aria-label="Search hypotheses" placeholder="Search hypotheses" value={query} onChange={(e) => setQuery(e.target.value)} />
        </div>
        <div className="lab-rows">
          {visible.slice(0, shown).map((h: Hypothesis) => (
            <button key={h.id} type="button" className={`lab-row${h.id === openId ? ' selected' : ''}`} onClick={() => onOpen(h.id)} {...focusTarget(h.id)}>
              <span className="lab-id">{h.id}</span> <span className="lab-row-title">{h.title}</span> <span className="lab-badge">{hypothesisStatusLabel(h.status)}</span>{' '}
              <span className="lab-dim">{formatTime(h.updatedAt)}</span>
            </button>
          ))}
        </div>
        <ShowMore when={visible.length > shown} onMore={() => setShown((n) => n + ROW_PAGE)} />
      </div>
      {openId && <HypothesisView id={openId} onMove={move} />}
    </div>
  );
}

// ---- knowledge base ----

function KbView({ focusId, decisionId }: { focusId: string | null; decisionId: string | null }) {
  const agents = useLab((s) => s.agents);
  const decisions = useLab((s) => s.snapshot?.recentDecisions ?? []);
  const list = useKeyedLoader('all', () => invoke('lab_kb', { query: { limit: LIST_LIMIT } }), useChangeCount('kb'));
  const [kind, setKind] = useState('all');
  const [query, setQuery] = useState('');
  const deferred = useDeferredValue(query);
  const [shown, setShown] = useState(KB_PAGE);
  useEffect(() => {
    if (focusId) {
      setKind('all');
      setQuery('');
    } else if (decisionId) setKind('decision');
  }, [focusId, decisionId]);
  const all = useMemo(() => [...(list.data ?? [])].sort((a, b) => (a.createdAt < b.createdAt ? 1 : -1)), [list.data]);
  const visible = useMemo(
    () => all.filter((k) => (kind === 'all' || k.kind === kind) && matchesWords(deferred, [k.id, k.title, k.body, agentName(agents, k.agentId), k.kind])),
    [all, kind, deferred, agents],
  );
  const focusIndex = focusId ? visible.findIndex((k) => k.id === focusId) : -1;
  const limit = focusIndex >= 0 ? pageIncluding(focusIndex, KB_PAGE, shown) : shown;
  const highlighted = useFocusHighlight(focusId, focusIndex >= 0);
  const decision = decisionId ? decisions.find((d) => d.id === decisionId) : undefined;

  if (list.error && !list.data) return <ListError error={list.error} onRetry={list.reload} />;
  if (!list.data) return <div className="spinner" aria-label="Loading" />;
  return (
    <div>
      {list.error && <ListError error={list.error} onRetry={list.reload} />}
      {decisionId &&
        (decision ? (
          <div className="lab-card" {...focusTarget(decision.id)}>
            <span className="lab-badge">{tableLabel(DECISIONS, decision.decision)}</span> <span className="lab-id">{decision.id}</span> <RecordLink id={decision.subjectId} /> ·{' '}
            {agentName(agents, decision.agentId)} · {formatTime(decision.createdAt)}
            <h4>{decision.title}</h4>
            <Markdown text={decision.rationale} />
          </div>
        ) : (
          <p className="lab-notice">{decisionId} is not among the recent decisions this view has loaded. Decision entries of the knowledge base are listed below.</p>
        ))}
      {focusId && focusIndex < 0 && all.every((k) => k.id !== focusId) && <p className="lab-notice">{focusId} is not in the knowledge base that was loaded.</p>}
      <div className="lab-chips" role="group" aria-label="Kind">
        <button type="button" className={`lab-chip${kind === 'all' ? ' active' : ''}`} onClick={() => setKind('all')}>
          All
        </button>
        {KB_KINDS.map((k) => (
          <button key={k} type="button" className={`lab-chip${kind === k ? ' active' : ''}`} aria-pressed={kind === k} onClick={() => setKind(k)}>
            {kbKindLabel(k)}
          </button>
        ))}
      </div>
      <input type="search" aria-label="Search the knowledge base" placeholder="Search the knowledge base" value={query} onChange={(e) => setQuery(e.target.value)} />
      {all.length === 0 && <p className="lab-dim">The knowledge base is empty</p>}
      <ul className="lab-kb">
        {visible.slice(0, limit).map((k: KbEntry) => (
          <li key={k.id} className={`lab-card lab-kb-entry${highlighted === k.id ? ' highlighted' : ''}`} {...focusTarget(k.id)} data-kb={k.id}>
            <div className="lab-card-head">
              <h4>
                <span className="lab-id">{k.id}</span> {k.title}
              </h4>
              <span className="lab-badge">{kbKindLabel(k.kind)}</span>
            </div>
            <p className="lab-dim">
              {agentName(agents, k.agentId)} · {formatTime(k.createdAt)} <RefLinks refs={k.refs} selfId={k.id} order={RESEARCH_REF_ORDER} />
            </p>
            <Markdown text={k.body} />
          </li>
        ))}
      </ul>
      <ShowMore when={visible.length > limit} onMore={() => setShown(limit + KB_PAGE)} />
    </div>
  );
}

// ---- experiments ----

function ExperimentView({ id }: { id: string }) {
  const loaded = useKeyedLoader(id, (key) => invoke('lab_experiment', { id: key }), useChangeCount('experiments'));
  if (loaded.error && !loaded.data) return <ListError error={loaded.error} onRetry={loaded.reload} />;
  if (!loaded.data) return <div className="spinner" aria-label="Loading" />;
  const { experiment: x, tables, warnings }: ExperimentDetail = loaded.data;
  return (
    <article className="lab-card" {...focusTarget(x.id)}>
      <h3>
        <span className="lab-id">{x.id}</span> {tableLabel(EXPERIMENT_KINDS, x.kind)}
      </h3>
      <p>{x.purpose}</p>
      {x.status === 'failed' && (
        <p className="lab-error-text">
          The experiment failed. {x.error || 'No error message was recorded.'}
        </p>
      )}
      {x.status === 'running' && <p className="lab-notice">Still running in the research runtime — results appear here when the worker finishes.</p>}
      {warnings.length > 0 && (
        <ul className="lab-warnings">
          {warnings.map((w, i) => (
            <li key={i}>{w}</li>
          ))}
        </ul>
      )}
      {x.summary && (
        <dl className="lab-facts">
          {Object.entries(x.summary).map(([k, v]) => (
            <div key={k}>
              <dt>{k}</dt>
              <dd>{typeof v === 'object' ? JSON.stringify(v) : String(v)}</dd>
            </div>
          ))}
        </dl>
      )}
      {Object.entries(tables).map(([name, rows]) => {
        const columns = [...new Set(rows.flatMap((r) => Object.keys(r)))];
        return (
          <details key={name} className="lab-result-table">
            <summary>
              {name} · {rows.length} rows
            </summary>
            <table className="lab-table">
              <thead>
                <tr>
                  {columns.map((c) => (
                    <th key={c}>{c}</th>
                  ))}
                </tr>
              </thead>
              <tbody>
                {rows.slice(0, 500).map((r, i) => (
                  <tr key={i}>
                    {columns.map((c) => (
                      <td key={c}>{r[c] === null || r[c] === undefined ? '—' : typeof r[c] === 'object' ? JSON.stringify(r[c]) : String(r[c])}</td>
                    ))}
                  </tr>
                ))}
              </tbody>
            </table>
          </details>
        );
      })}
      <h4>Reproducibility</h4>
      <dl className="lab-facts">
        <div><dt>Trial ledger</dt><dd>{x.isTrial ? `${x.nVariants} variants` : 'Not a trial'}</dd></div>
        <div><dt>Code version</dt><dd>{x.codeVersion ?? '—'} {x.codeVersion && <CopyButton text={x.codeVersion} />}</dd></div>
        {Object.entries(x.dataVersions ?? {}).map(([k, v]) => (
          <div key={k}>
            <dt>{k}</dt>
            <dd>
              <code>{v}</code> <CopyButton text={v} />
            </dd>
          </div>
        ))}
        <div><dt>Session</dt><dd><RecordLink id={x.sessionId} /></dd></div>
        <div><dt>Task</dt><dd><RecordLink id={x.taskId} /></dd></div>
      </dl>
      <h4>Parameters</h4>
      <pre className="lab-code">{JSON.stringify(x.params ?? {}, null, 2)}</pre>
    </article>
  );
}

type ExperimentChip = 'all' | 'trials' | 'running' | 'failed';

function ExperimentsView({ openId, onOpen }: { openId: string | null; onOpen: (id: string) => void }) {
  const agents = useLab((s) => s.agents);
  const list = useKeyedLoader('all', () => invoke('lab_experiments', { query: { limit: LIST_LIMIT } }), useChangeCount('experiments'));
  const [chip, setChip] = useState<ExperimentChip>('all');
  const [kind, setKind] = useState('all');
  const [agent, setAgent] = useState('all');
  const [query, setQuery] = useState('');
  const deferred = useDeferredValue(query);
  const [shown, setShown] = useState(ROW_PAGE);
  const all = list.data ?? [];
  const chips: [ExperimentChip, string, (x: Experiment) => boolean][] = [
    ['all', 'All', () => true],
    ['trials', 'Trials', (x) => x.isTrial],
    ['running', 'Running', (x) => x.status === 'running'],
    ['failed', 'Failed', (x) => x.status === 'failed'],
  ];
  const test = chips.find((c) => c[0] === chip)![2];
  const visible = all.filter(
    (x) =>
      test(x) &&
      (kind === 'all' || x.kind === kind) &&
      (agent === 'all' || x.agentId === agent) &&
      matchesWords(deferred, [x.id, x.kind, tableLabel(EXPERIMENT_KINDS, x.kind), x.purpose, agentName(agents, x.agentId)]),
  );
  const variants = all.filter((x) => x.isTrial).reduce((s, x) => s + (x.nVariants || 0), 0);

  if (list.error && !list.data) return <ListError error={list.error} onRetry={list.reload} />;
  if (!list.data) return <div className="spinner" aria-label="Loading" />;
  if (all.length === 0) return <p className="lab-dim">No experiments yet</p>;
  return (
    <div className="lab-split">
      <div>
        {list.error && <ListError error={list.error} onRetry={list.reload} />}
        {all.length >= LIST_LIMIT && <p className="lab-notice">Showing the 1000 most recent experiments.</p>}
        <p className="lab-dim">
          {variants} variants tested across trial experiments
        </p>
        <div className="lab-chips" role="group" aria-label="Experiments">
          {chips.map(([id, label, t]) => (
            <button key={id} type="button" className={`lab-chip${chip === id ? ' active' : ''}`} aria-pressed={chip === id} onClick={() => setChip(id)}>
              {label} {all.filter(t).length}
            </button>
          ))}
        </div>
        <div className="lab-filters">
          <FilterSelect label="Kind" value={kind} onChange={setKind} all="All kinds" options={[...new Set(all.map((x) => x.kind))].map((k) => [k, tableLabel(EXPERIMENT_KINDS, k)])} />
          <FilterSelect label="Agent" value={agent} onChange={setAgent} all="All agents" options={[...new Set(all.flatMap((x) => (x.agentId === null ? [] : [x.agentId])))].map((a) => [a, agentName(agents, a)])} />
          <input type="search" aria-label="Search experiments" placeholder="Search experiments" value={query} onChange={(e) => setQuery(e.target.value)} />
        </div>
        <div className="lab-rows">
          {visible.slice(0, shown).map((x) => (
            <button key={x.id} type="button" className={`lab-row${x.id === openId ? ' selected' : ''}`} onClick={() => onOpen(x.id)}>
              <span className="lab-id">{x.id}</span> {tableLabel(EXPERIMENT_KINDS, x.kind)} · {x.purpose} <span className="lab-badge">{humanize(x.status)}</span>
            </button>
          ))}
        </div>
        <ShowMore when={visible.length > shown} onMore={() => setShown((n) => n + ROW_PAGE)} />
      </div>
      {openId && <ExperimentView id={openId} />}
    </div>
  );
}

// ---- the section ----

export function ResearchView({ focus }: SectionProps) {
  const decisions = useLab((s) => s.snapshot?.recentDecisions ?? []);
  const counts = useLab((s) => s.snapshot?.counts);
  const target = useMemo(() => researchFocus(focus, decisions), [focus, decisions]);
  const [tab, setTab] = useState<ResearchTab>(target?.tab ?? 'hypotheses');
  const [visited, setVisited] = useState<Set<ResearchTab>>(new Set([tab]));
  const [hypothesis, setHypothesis] = useState<string | null>(target?.hypothesisId ?? null);
  const [experiment, setExperiment] = useState<string | null>(target?.experimentId ?? null);
  const [kbFocus, setKbFocus] = useState<{ kbId: string | null; decisionId: string | null }>({ kbId: target?.kbId ?? null, decisionId: target?.decisionId ?? null });

  const show = (next: ResearchTab) => {
    setTab(next);
    setVisited((v) => new Set(v).add(next));
  };
  const openTarget = (t: ReturnType<typeof researchFocus>) => {
    if (!t) return false;
    show(t.tab);
    if (t.hypothesisId) setHypothesis(t.hypothesisId);
    if (t.experimentId) setExperiment(t.experimentId);
    if (t.tab === 'kb') setKbFocus({ kbId: t.kbId ?? null, decisionId: t.decisionId ?? null });
    return true;
  };
  useEffect(() => {
    openTarget(target);
  }, [target?.tab, target?.hypothesisId, target?.experimentId, target?.kbId, target?.decisionId]); // eslint-disable-line react-hooks/exhaustive-deps

  const [loadedHypotheses, setLoadedHypotheses] = useState<number | null>(null);
  const hypothesesCount = loadedHypotheses ?? Object.values(counts?.hypotheses ?? {}).reduce((s, n) => s + n, 0);
  const tabs: [ResearchTab, string, number, string][] = [
    ['hypotheses', 'Hypotheses', hypothesesCount, 'Author → independent critic → department head → chief · rejected work stays on record'],
    ['kb', 'Knowledge base', counts?.kb ?? 0, "The lab's memory across sessions, including every session report"],
    ['experiments', 'Experiments', counts?.experiments ?? 0, 'Every analysis an agent ran, with parameters and data versions'],
  ];
  return (
    <RecordOpenContext.Provider value={(id) => openTarget(researchFocus(id, decisions))}>
      <div className="lab-research">
        <div className="lab-tabs" role="tablist" aria-label="Research">
          {tabs.map(([id, label, n, description]) => (
            <button key={id} role="tab" aria-selected={tab === id} className={`lab-tab${tab === id ? ' active' : ''}`} onClick={() => show(id)} title={description}>
              {label} <span className="lab-dim">{n}</span>
            </button>
          ))}
        </div>
        <p className="lab-dim">{tabs.find((t) => t[0] === tab)![3]}</p>
        {visited.has('hypotheses') && (
          <div hidden={tab !== 'hypotheses'}>
            <HypothesesView openId={hypothesis} onOpen={setHypothesis} onCount={setLoadedHypotheses} />
          </div>
        )}
        {visited.has('kb') && (
          <div hidden={tab !== 'kb'}>
            <KbView focusId={kbFocus.kbId} decisionId={kbFocus.decisionId} />
          </div>
        )}
        {visited.has('experiments') && (
          <div hidden={tab !== 'experiments'}>
            <ExperimentsView openId={experiment} onOpen={setExperiment} />
          </div>
        )}
      </div>
    </RecordOpenContext.Provider>
  );
}
