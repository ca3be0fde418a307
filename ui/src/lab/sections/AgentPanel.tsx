// The inspector of one agent: its record, current task, hierarchy, tasks, outputs, log and real
// configuration, from `lab_agent_detail`, reloaded on what changes it and every 15 s while it works.
import { useEffect, useMemo, useRef, useState } from 'react';
import { Markdown } from '../../chat/Markdown';
import { errorMessage, invoke } from '../../ipc';
import { formatAgo, formatDuration, formatTime, isWorkingStatus, modelName, parseTime, reviewVerdictLabel, taskKindLabel, taskStatusLabel } from '../format';
import { RecordLink, RefLinks } from '../RecordLink';
import type { AgentDetail } from '../researchTypes';
import type { AgentInfo, LabEvent } from '../types';
import { CopyButton } from './CopyButton';
import { agentName, useChangeCount, useLab } from '../useLab';

export const DETAIL_RELOAD_MS = 500;
export const WORKING_POLL_MS = 15_000;
const TASK_PAGE = 40;
const LOG_PAGE = 120;
const OLDER_PAGE = 100;
const NOW_STEPS = 5;

export const PROFILE_TOOLS: Record<string, string[]> = {
  core: ['lab_context', 'lab_finish_task', 'lab_kb_search', 'lab_kb_get', 'lab_kb_note', 'lab_data_status', 'lab_experiment_get', 'lab_indicator_source', 'lab_backtest_get'],
  data: ['lab_data_sync', 'lab_data_bars', 'lab_data_cot', 'lab_data_fred', 'lab_data_sec'],
  analysis: ['lab_features_list', 'lab_analysis_run', 'lab_analysis_custom'],
  hypothesis: ['lab_hypothesis_submit', 'lab_hypothesis_revise'],
  critic: ['lab_review_submit', 'lab_review_resolve'],
  manage: ['lab_delegate', 'lab_hypothesis_decide', 'lab_agent_create'],
  chief: ['lab_strategy_create', 'lab_strategy_revise', 'lab_backtest_request', 'lab_decision_record', 'lab_cycle_summary', 'lab_session_end'],
  backtest: ['lab_backtest_run', 'lab_backtest_report'],
  audit: ['lab_audit_run', 'lab_audit_submit'],
  web: ['WebSearch', 'WebFetch'],
};

const NO_EVENTS: LabEvent[] = [];
const count = (n: number) => (n > 999 ? '999+' : String(n));

function ProfileChips({ profiles }: { profiles: string[] }) {
  if (profiles.length === 0) return <p className="lab-dim">No tool profiles configured.</p>;
  return (
    <div className="lab-chips">
      {profiles.map((p) => (
        <span key={p} className={`lab-chip${p === 'web' ? ' warning' : ''}`} title={PROFILE_TOOLS[p]?.join(', ') ?? 'Profile not in the lab contract'}>
          {p}
        </span>
      ))}
    </div>
  );
}

type LogFilter = 'all' | 'tools' | 'messages' | 'issues';

const logMatches = (e: LabEvent, filter: LogFilter) =>
  filter === 'all' ||
  (filter === 'tools' && (e.kind.startsWith('tool_') || e.kind.includes('permission'))) ||
  (filter === 'messages' && e.kind.includes('message')) ||
  (filter === 'issues' && (e.level === 'warning' || e.level === 'error'));

const eventKindLabel = (kind: string) => kind.charAt(0).toUpperCase() + kind.slice(1).replace(/_/g, ' ');

function EventRow({ event }: { event: LabEvent }) {
  const [raw, setRaw] = useState(false);
  const entries = Object.entries(event.detail ?? {});
  return (
    <li className={`lab-event level-${event.level}`}>
      <div>
        <b>{eventKindLabel(event.kind)}</b> <span className="lab-dim">{formatTime(event.ts)}</span> {event.title}{' '}
        {event.taskId && <RecordLink id={event.taskId} />} <RefLinks refs={event.refs} selfId={event.taskId} />
      </div>
      {entries.length > 0 && (
        <dl className="lab-event-detail">
          {entries.slice(0, 8).map(([k, v]) => {
            const text = typeof v === 'string' ? v : JSON.stringify(v);
            return (
              <div key={k}>
                <dt>{k}</dt>
                <dd>{text.length > 400 ? `${text.slice(0, 400)}…` : text}</dd>
              </div>
            );
          })}
        </dl>
      )}
      {entries.length > 8 && (
        <button type="button" className="lab-link" onClick={() => setRaw((r) => !r)}>
          Show raw event
        </button>
      )}
      {raw && <pre className="lab-code">{JSON.stringify(event.detail, null, 2)}</pre>}
    </li>
  );
}

/** The agent's log: the detail's events, the live buffer's events of this agent and the older pages, newest first. */
function useAgentLog(agentId: string, detailEvents: LabEvent[]) {
  const buffered = useLab((s) => s.events);
  const [older, setOlder] = useState<{ id: string; events: LabEvent[] }>({ id: agentId, events: [] });
  const olderEvents = older.id === agentId ? older.events : NO_EVENTS;
  const events = useMemo(() => {
    const byId = new Map<number, LabEvent>();
    for (const e of [...olderEvents, ...detailEvents, ...buffered.filter((e) => e.agentId === agentId)]) byId.set(Number(e.id), e);
    return [...byId.values()].sort((a, b) => Number(b.id) - Number(a.id));
  }, [olderEvents, detailEvents, buffered, agentId]);
  const addOlder = (page: LabEvent[]) => setOlder((o) => ({ id: agentId, events: [...(o.id === agentId ? o.events : []), ...page] }));
  return { events, addOlder };
}

function AgentLog({ agentId, events, addOlder }: { agentId: string; events: LabEvent[]; addOlder: (page: LabEvent[]) => void }) {
  const [more, setMore] = useState(true);
  const [olderError, setOlderError] = useState<string | null>(null);
  const [filter, setFilter] = useState<LogFilter>('all');
  const [shown, setShown] = useState(LOG_PAGE);
  const visible = events.filter((e) => logMatches(e, filter));
  const loadOlder = () => {
    const oldest = events[events.length - 1]?.id;
    setOlderError(null);
    invoke('lab_events', { query: { agentId, beforeId: oldest, limit: OLDER_PAGE } }).then(
      (page) => {
        addOlder(page);
        if (page.length < OLDER_PAGE) setMore(false);
      },
      (failure: unknown) => setOlderError(errorMessage(failure)),
    );
  };
  return (
    <div>
      <div className="lab-chips" role="group" aria-label="Log filter">
        {(
          [
            ['all', 'All'],
            ['tools', 'Tool calls'],
            ['messages', 'Messages'],
            ['issues', 'Issues'],
          ] as [LogFilter, string][]
        ).map(([id, label]) => (
          <button key={id} type="button" className={`lab-chip${filter === id ? ' active' : ''}`} aria-pressed={filter === id} onClick={() => setFilter(id)}>
            {label}
          </button>
        ))}
      </div>
      {visible.length === 0 && <p className="lab-dim">No recorded activity yet.</p>}
      <ul className="lab-log">
        {visible.slice(0, shown).map((e) => (
          <EventRow key={e.id} event={e} />
        ))}
      </ul>
      {visible.length > shown && (
        <button type="button" className="ghost-button" onClick={() => setShown((n) => n + LOG_PAGE)}>
          Show more
        </button>
      )}
      {more && (
        <button type="button" className="ghost-button" onClick={loadOlder}>
          Load older events
        </button>
      )}
      {olderError && <p className="lab-error-text">Couldn't load older events: {olderError}</p>}
    </div>
  );
}

type Tab = 'overview' | 'tasks' | 'outputs' | 'log' | 'config';

interface AgentPanelProps {
  agentId: string;
  onClose: () => void;
}

export function AgentPanel({ agentId, onClose }: AgentPanelProps) {
  const agents = useLab((s) => s.agents);
  const stored = agents.find((a) => a.id === agentId);
  const newestTaskEvent = useLab((s) => {
    for (let i = s.events.length - 1; i >= 0; i--) if (s.events[i].agentId === agentId && s.events[i].kind.startsWith('task_')) return s.events[i].id;
    return null;
  });
  const tasksToken = useChangeCount('tasks');
  const hypothesesToken = useChangeCount('hypotheses');
  const kbToken = useChangeCount('kb');
  const [detail, setDetail] = useState<{ id: string; value: AgentDetail | null; error: string | null }>({ id: agentId, value: null, error: null });
  const [tab, setTab] = useState<Tab>('overview');
  const [tasksShown, setTasksShown] = useState(TASK_PAGE);
  const seq = useRef(0);
  const data = detail.id === agentId ? detail.value : null;
  const log = useAgentLog(agentId, data?.events ?? NO_EVENTS);

  const fetchDetail = () => {
    const mine = ++seq.current;
    invoke('lab_agent_detail', { agentId }).then(
      (value) => mine === seq.current && setDetail({ id: agentId, value, error: null }),
      (failure: unknown) => mine === seq.current && setDetail((d) => ({ id: agentId, value: d.id === agentId ? d.value : null, error: errorMessage(failure) })),
    );
  };

  useEffect(() => {
    setDetail({ id: agentId, value: null, error: null });
    setTab('overview');
    fetchDetail();
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && onClose();
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('keydown', onKey);
      seq.current += 1;
    };
  }, [agentId]); // eslint-disable-line react-hooks/exhaustive-deps

  const s = stored?.stats;
  const reloadKey = [stored?.status, stored?.currentTaskId, s?.tasksDone, s?.tasksFailed, s?.hypothesesSubmitted, s?.reviews, tasksToken, hypothesesToken, kbToken, newestTaskEvent].join('|');
  const firstKey = useRef(reloadKey);
  useEffect(() => {
    if (firstKey.current === reloadKey) return;
    firstKey.current = reloadKey;
    const timer = setTimeout(fetchDetail, DETAIL_RELOAD_MS);
    return () => clearTimeout(timer);
  }, [reloadKey]); // eslint-disable-line react-hooks/exhaustive-deps

  const working = isWorkingStatus(stored?.status ?? detail.value?.agent.status);
  useEffect(() => {
    if (!working) return;
    const timer = setInterval(fetchDetail, WORKING_POLL_MS);
    return () => clearInterval(timer);
  }, [working, agentId]); // eslint-disable-line react-hooks/exhaustive-deps

  const error = detail.id === agentId ? detail.error : null;
  const agent: AgentInfo | undefined = stored ?? data?.agent;

  if (!agent) {
    return (
      <aside className="lab-inspector" aria-label="Agent inspector">
        <p>{error ? `Couldn't load this agent: ${error}` : data ? 'This agent is no longer in the lab registry.' : 'Loading…'}</p>
        {(error || data) && (
          <button className="ghost-button" onClick={fetchDetail}>
            Retry
          </button>
        )}
        <button className="ghost-button" onClick={onClose}>
          Close
        </button>
      </aside>
    );
  }

  const tasks = [...(data?.tasks ?? [])].sort((a, b) => (a.createdAt < b.createdAt ? 1 : -1));
  const current = agent.currentTaskId ? data?.tasks.find((t) => t.id === agent.currentTaskId) : undefined;
  const reports = agents.filter((a) => a.reportsTo === agent.id);
  const critics = agent.criticId ? [agent.criticId] : agents.filter((a) => a.criticOf === agent.id).map((a) => a.id);
  const started = parseTime(current?.startedAt);
  const finished = parseTime(current?.finishedAt);
  const steps = current ? log.events.filter((e) => e.taskId === current.id).slice(0, NOW_STEPS) : [];
  const tabs: [Tab, string][] = [
    ['overview', 'Overview'],
    ['tasks', `Tasks ${count(tasks.length)}`],
    ['outputs', 'Outputs'],
    ['log', `Log ${count(log.events.length)}`],
    ['config', 'Config'],
  ];

  return (
    <aside className="lab-inspector" aria-label="Agent inspector" data-inspector={agent.id}>
      <div className="lab-card-head">
        <h3>
          {agent.name} <span className="lab-dim">{agent.code}</span>
        </h3>
        <button className="ghost-button" aria-label="Close" onClick={onClose}>
          ×
        </button>
      </div>
      <p className="lab-dim">{agent.title}</p>
      {error && !data && (
        <div>
          <p className="lab-error-text">Couldn't load this agent's history, tasks and log. {error}</p>
          <button className="ghost-button" onClick={fetchDetail}>
            Retry
          </button>
        </div>
      )}
      {error && data && <p className="lab-warning-text">Live refresh failed — showing the last loaded data.</p>}
      <div className="lab-tabs" role="tablist">
        {tabs.map(([id, label]) => (
          <button key={id} role="tab" aria-selected={tab === id} className={`lab-tab${tab === id ? ' active' : ''}`} onClick={() => setTab(id)}>
            {label}
          </button>
        ))}
      </div>
      {tab === 'overview' && (
        <div>
          {agent.origin === 'dynamic' && (
            <p className="lab-dim">
              Added by {agentName(agents, agent.createdBy)} {agent.createdReason ? `because “${agent.createdReason}”` : '(no reason recorded)'}
            </p>
          )}
          <p>{agent.description}</p>
          <h4>Now</h4>
          {!agent.currentTaskId ? (
            <p className="lab-dim">Not working on a task right now.</p>
          ) : !current ? (
            <p className="lab-dim">
              {agent.currentTaskTitle} — Task details are not in this agent's loaded history yet.
            </p>
          ) : (
            <div>
              <p>
                {taskKindLabel(current.kind)} · {current.title}
              </p>
              <p className="lab-dim">
                {started !== null && `Started ${formatTime(current.startedAt)} · `}
                {started !== null && (finished === null ? `Running for ${formatDuration((Date.now() - started) / 1000)}` : `Took ${formatDuration((finished - started) / 1000)}`)}
                {` · Attempt ${current.attempts} · ${current.toolCalls} tool call${current.toolCalls === 1 ? '' : 's'}`}
                {current.createdBy && current.createdBy !== agent.id && ` · Delegated by ${agentName(agents, current.createdBy)}`}
              </p>
              {current.instructions && <Markdown text={current.instructions} />}
              {steps.length > 0 && (
                <ul className="lab-rows" aria-label="Latest steps">
                  {steps.map((e) => (
                    <li key={e.id} className={`lab-row level-${e.level}`}>
                      <b>{eventKindLabel(e.kind)}</b> <span className="lab-dim">{formatTime(e.ts)}</span> {e.title}
                    </li>
                  ))}
                </ul>
              )}
            </div>
          )}
          <h4>Hierarchy</h4>
          <dl className="lab-facts">
            <div>
              <dt>Reports to</dt>
              <dd>{agent.reportsTo ? agentName(agents, agent.reportsTo) : 'Nobody — top of the lab'}</dd>
            </div>
            <div>
              <dt>Critic</dt>
              <dd>{critics.length ? critics.map((id) => agentName(agents, id)).join(', ') : '—'}</dd>
            </div>
            <div>
              <dt>Reviews</dt>
              <dd>{agentName(agents, agent.criticOf)}</dd>
            </div>
            <div>
              <dt>Direct reports</dt>
              <dd>{reports.length ? reports.map((a) => a.name).join(', ') : '—'}</dd>
            </div>
          </dl>
          <h4>Record</h4>
          <dl className="lab-facts">
            {(
              [
                ['Tasks done', agent.stats.tasksDone],
                ['Tasks failed', agent.stats.tasksFailed],
                ['Reviews', agent.stats.reviews],
                ['Hypotheses', agent.stats.hypothesesSubmitted],
                ['Approved', agent.stats.approved],
                ['Rejected', agent.stats.rejected],
              ] as [string, number][]
            ).map(([label, n]) => (
              <div key={label}>
                <dt>{label}</dt>
                <dd>{count(n)}</dd>
              </div>
            ))}
          </dl>
          <p className="lab-dim">{agent.stats.lastActiveAt ? `Last active ${formatAgo(agent.stats.lastActiveAt)}` : 'No recorded activity yet.'}</p>
          <h4>Tool profiles</h4>
          <ProfileChips profiles={agent.profiles} />
        </div>
      )}
      {tab === 'tasks' && (
        <div>
          {tasks.length === 0 && <p className="lab-dim">No tasks yet.</p>}
          <ul className="lab-rows">
            {tasks.slice(0, tasksShown).map((t) => (
              <li key={t.id} className="lab-row">
                <span className="lab-id">{t.id}</span> {taskKindLabel(t.kind)} · {t.title} <span className="lab-badge">{taskStatusLabel(t.status)}</span>{' '}
                <span className="lab-dim">{formatTime(t.createdAt)}</span>
              </li>
            ))}
          </ul>
          {tasks.length > tasksShown && (
            <button className="ghost-button" onClick={() => setTasksShown((n) => n + TASK_PAGE)}>
              Show {Math.min(TASK_PAGE, tasks.length - tasksShown)} more
            </button>
          )}
        </div>
      )}
      {tab === 'outputs' && data && (
        <div>
          {data.outputs.length > 30 && <p className="lab-dim">Showing the latest 30 of {data.outputs.length}.</p>}
          <ul className="lab-rows">
            {data.outputs.slice(0, 30).map((k) => (
              <li key={k.id} className="lab-row">
                <RecordLink id={k.id} /> {k.title} <span className="lab-dim">{formatTime(k.createdAt)}</span>
              </li>
            ))}
          </ul>
          {(agent.profiles.includes('hypothesis') || data.hypotheses.length > 0) && (
            <>
              <h4>Hypotheses</h4>
              <ul className="lab-rows">
                {[...data.hypotheses]
                  .sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : -1))
                  .slice(0, 30)
                  .map((h) => (
                    <li key={h.id} className="lab-row">
                      <RecordLink id={h.id} /> {h.title}
                    </li>
                  ))}
              </ul>
            </>
          )}
          {(agent.profiles.includes('critic') || data.reviews.length > 0) && (
            <>
              <h4>Reviews</h4>
              <ul className="lab-rows">
                {data.reviews.slice(0, 30).map((r) => (
                  <li key={r.id} className="lab-row">
                    {r.id} · <RecordLink id={r.hypothesisId} /> · round {r.round} · {reviewVerdictLabel(r.verdict)}
                  </li>
                ))}
              </ul>
            </>
          )}
          {data.sourcesUsed.length > 0 && (
            <>
              <h4>Sources used</h4>
              <ul>
                {[...data.sourcesUsed]
                  .sort((a, b) => b.count - a.count || a.name.localeCompare(b.name))
                  .map((src) => (
                    <li key={src.name}>
                      {src.name} · {src.count}
                    </li>
                  ))}
              </ul>
            </>
          )}
        </div>
      )}
      {tab === 'log' && <AgentLog key={agent.id} agentId={agent.id} events={log.events} addOlder={log.addOlder} />}
      {tab === 'config' && (
        <div>
          <h4>System prompt</h4>
          {data?.systemPrompt ? (
            <>
              <CopyButton text={data.systemPrompt} />
              <pre className="lab-code">{data.systemPrompt}</pre>
            </>
          ) : (
            <p className="lab-dim">The lab returned an empty system prompt for this agent.</p>
          )}
          <dl className="lab-facts">
            <div><dt>Model</dt><dd>{modelName(agent.model)}</dd></div>
            <div><dt>Effort</dt><dd>{agent.effort ?? '—'}</dd></div>
            <div><dt>Enabled</dt><dd>{agent.enabled ? 'Yes' : 'No'}</dd></div>
            <div><dt>Origin</dt><dd>{agent.origin}</dd></div>
          </dl>
          <ProfileChips profiles={agent.profiles} />
        </div>
      )}
    </aside>
  );
}
