// The Sessions section: the live session with its controls, tasks and activity, and the session history.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { Markdown, openReplyLink } from '../../chat/Markdown';
import { errorMessage, invoke } from '../../ipc';
import { useRouter } from '../../stores/router';
import { useNow } from '../clock';
import { focusTarget, useFocusHighlight } from '../focus';
import {
  formatAgo,
  formatClock,
  formatCount,
  formatDuration,
  formatMoney,
  formatTime,
  isActiveSession,
  isWorkingStatus,
  modelName,
  parseTime,
  plural,
  sessionStatusLabel,
  taskKindLabel,
  taskStatusLabel,
  waitReasonHint,
  type SectionId,
} from '../format';
import { RecordLink, RefLinks } from '../RecordLink';
import { ActivityFeed } from '../session/ActivityFeed';
import { SessionControls } from '../session/SessionControls';
import { cycleSuffix, heartbeatStale, lengthLabel, sessionClock, sessionLook } from '../session/sessionModel';
import { DataSummary } from '../data/DataSummary';
import { useKeyedLoader } from '../useKeyedLoader';
import { agentName, goTo, openLabSettings, openStartSession, useChangeCount, useLab } from '../useLab';
import { NO_SESSIONS, type LabSession, type LabTask, type SessionDetail } from '../types';
import type { SectionProps } from './sectionProps';

const TASK_REFS = ['hypothesisId', 'strategyId', 'strategyVersionId', 'backtestId', 'experimentId', 'kbId'] as const;
const HISTORY_PAGE = 25;
const TASKS_LIMIT = 300;

function WaitPanel({ session }: { session: LabSession }) {
  const now = useNow();
  const until = parseTime(session.waitUntil);
  const reason = session.waitReason;
  const action =
    reason === 'auth'
      ? { label: 'Open Claude settings', run: () => useRouter.getState().go({ name: 'settings', section: 'claude' }) }
      : reason === 'model_unavailable'
        ? { label: 'Choose a model', run: openLabSettings }
        : reason === 'runtime'
          ? { label: 'Open Data Sources', run: () => goTo('data', 'runtime') }
          : reason === 'data'
            ? { label: 'Open Data Sources', run: () => goTo('data') }
            : null;
  return (
    <div className="lab-banner warning lab-wait">
      <div>
        <div>
          {until === null ? 'No reset time reported' : until > now ? `Continues in ${formatDuration((until - now) / 1000)}` : 'Continuing now'}
          {until !== null && <span className="lab-dim"> at {formatTime(session.waitUntil, now)}</span>}
        </div>
        {session.waitDetail && <div>{session.waitDetail}</div>}
        {reason !== 'rate_limit' && session.waitDetail && waitReasonHint(reason) && <div className="lab-dim">{waitReasonHint(reason)}</div>}
      </div>
      {action && (
        <button className="ghost-button small" onClick={action.run}>
          {action.label}
        </button>
      )}
    </div>
  );
}

function StatTile({ label, value, hint, section }: { label: string; value: string | number; hint?: string; section: SectionId }) {
  return (
    <button className="lab-tile" onClick={() => goTo(section)}>
      <span className="lab-tile-value">{value}</span>
      <span className="lab-tile-label">{label}</span>
      {hint && <span className="lab-tile-hint">{hint}</span>}
    </button>
  );
}

function LivePanel({ session }: { session: LabSession }) {
  const now = useNow();
  const agents = useLab((s) => s.agents);
  const effort = useLab((s) => s.snapshot?.settings?.effort ?? null);
  const look = sessionLook(session);
  const clock = sessionClock(session, now);
  const stale = heartbeatStale(session, now);
  const c = session.counters ?? ({} as LabSession['counters']);
  const working = agents.filter((a) => a.enabled && isWorkingStatus(a.status));
  const manager = agents.find((a) => a.id === session.activeManager);
  const remaining =
    session.status === 'paused'
      ? 'Clock stopped while paused'
      : clock.overdue
        ? 'Deadline reached — wrapping up'
        : session.deadlineAt
          ? `${formatDuration(clock.remainingSecs)} · Deadline ${formatTime(session.deadlineAt, now)}`
          : 'No deadline set yet';
  return (
    <div className="lab-card lab-live" {...focusTarget(session.id)}>
      <div className="lab-card-head">
        <div>
          <div className="lab-faint">Autonomous research session</div>
          <h3>
            {session.name} <span className="lab-id">{session.id}</span>
          </h3>
          <div className="lab-dim">
            {session.missionName} · Manager: {manager?.title || manager?.name || session.activeManager || '—'} · {modelName(session.model)}
            {effort ? ` · ${effort} effort` : ''}
          </div>
        </div>
        <SessionControls session={session} />
      </div>
      <div>
        <span className={`lab-dot tone-${look.tone}${look.pulse ? ' pulse' : ''}`} /> {look.label}
        {session.status === 'running' ? cycleSuffix(session) : ''}
        <p className="lab-dim">{look.detail}</p>
      </div>
      {session.status === 'waiting' && <WaitPanel session={session} />}
      <dl className="lab-facts">
        <dt>Started</dt>
        <dd>{formatTime(session.startedAt, now)}</dd>
        <dt>Elapsed</dt>
        <dd>
          {formatClock(clock.elapsedSecs)}{' '}
          <span className="lab-faint">
            {formatDuration(session.activeSecs)} active · {formatDuration(session.waitingSecs)} waiting
          </span>
        </dd>
        <dt>Selected duration</dt>
        <dd>{lengthLabel(session.duration)}</dd>
        <dt>Remaining</dt>
        <dd>{remaining}</dd>
        <dt>Last heartbeat</dt>
        <dd className={stale ? 'lab-stale' : undefined}>
          {formatAgo(session.heartbeatAt, now)} <span className="lab-faint">{stale ? 'Over a minute — check that Orvo is running' : 'Every 15 s while active'}</span>
        </dd>
      </dl>
      <div className="lab-tiles">
        <StatTile label="Active agents" value={working.length} hint={working.map((a) => a.name).join(', ') || undefined} section="network" />
        <StatTile
          label="Completed tasks"
          value={c.tasksDone ?? 0}
          hint={`${c.tasksRunning ?? 0} running · ${c.tasksQueued ?? 0} queued · ${c.tasksFailed ?? 0} failed`}
          section="sessions"
        />
        <StatTile label="Experiments" value={c.experiments ?? 0} section="research" />
        <StatTile label="Strategies tested" value={c.strategiesTested ?? 0} section="strategies" />
        <StatTile label="Hypotheses rejected" value={c.hypothesesRejected ?? 0} hint={`${c.hypothesesSubmitted ?? 0} submitted this session`} section="research" />
        <StatTile label="Under validation" value={c.underValidation ?? 0} section="backtesting" />
        <StatTile label="Validated candidates" value={c.validatedCandidates ?? 0} section="strategies" />
      </div>
      <UsageLine session={session} />
      <DataSummary />
    </div>
  );
}

function UsageLine({ session }: { session: LabSession }) {
  const u = session.usage ?? ({} as LabSession['usage']);
  const api = session.claudeMode === 'apiKey';
  return (
    <div className="lab-usage">
      <strong>Usage</strong> {formatMoney(u.costUsd, true)}{' '}
      <span className="lab-dim">{api ? 'Billed per token to your API key' : 'API-equivalent estimate — not billed on subscription'}</span>
      <div className="lab-faint">
        {formatCount(u.inputTokens)} in · {formatCount(u.outputTokens)} out · {u.runs === 1 ? '1 Claude Code run' : `${formatCount(u.runs)} Claude Code runs`}
      </div>
    </div>
  );
}

function byStart(t: LabTask): string {
  return t.startedAt ?? t.createdAt ?? '';
}

function TaskRow({ task, now }: { task: LabTask; now: number }) {
  const agent = useLab((s) => agentName(s.agents, task.agentId));
  const started = parseTime(task.startedAt);
  const timing =
    task.status === 'running' && started !== null ? formatDuration((now - started) / 1000) : task.finishedAt ? formatTime(task.finishedAt, now) : '';
  return (
    <li className="lab-task">
      <div className="lab-row">
        <span>
          <strong>{task.title}</strong> <span className="lab-dim">{agent}</span> <span className="lab-badge">{taskKindLabel(task.kind)}</span>
          {task.status !== 'running' && task.status !== 'done' && <span className="lab-badge"> {taskStatusLabel(task.status)}</span>}
          {task.attempts > 1 && <span className="lab-faint"> attempt {task.attempts}</span>}
        </span>
        <span className="lab-faint">
          {timing}
          {task.toolCalls > 0 ? ` · ${task.toolCalls} tool calls` : ''}
        </span>
      </div>
      {(task.summary || task.error) && <div className={task.error ? 'lab-error-text' : 'lab-dim'}>{task.error || task.summary}</div>}
      <RefLinks refs={task.refs} selfId={task.id} order={TASK_REFS} />
    </li>
  );
}

function SessionTasks({ session }: { session: LabSession }) {
  const now = useNow();
  const token = useChangeCount('tasks');
  const c = session.counters ?? ({} as LabSession['counters']);
  const reloadToken = token + (c.tasksDone ?? 0) * 7 + (c.tasksRunning ?? 0) * 11 + (c.tasksQueued ?? 0) * 13 + (c.tasksFailed ?? 0) * 17;
  const fetch = useCallback((id: string) => invoke('lab_tasks', { query: { sessionId: id, limit: TASKS_LIMIT } }), []);
  const tasks = useKeyedLoader<LabTask[]>(session.id, fetch, reloadToken);
  const list = tasks.data ?? [];
  const inProgress = list.filter((t) => ['running', 'waiting', 'blocked'].includes(t.status)).sort((a, b) => byStart(a).localeCompare(byStart(b)));
  const queued = list
    .filter((t) => t.status === 'queued')
    .sort((a, b) => (b.priority ?? 0) - (a.priority ?? 0) || (a.createdAt ?? '').localeCompare(b.createdAt ?? ''));
  const finished = list
    .filter((t) => ['done', 'failed', 'cancelled'].includes(t.status))
    .sort((a, b) => (b.finishedAt ?? '').localeCompare(a.finishedAt ?? ''))
    .slice(0, 4);
  return (
    <div className="lab-card">
      <h3>Tasks</h3>
      {tasks.error && <p className="lab-error-text">Couldn't load tasks ({tasks.error}).</p>}
      {!tasks.loading && list.length === 0 && !tasks.error ? (
        <p className="lab-dim">No tasks yet. The chief's planning task appears here as soon as the first cycle starts.</p>
      ) : (
        <div className="lab-task-groups">
          <div>
            <h4>In progress</h4>
            {inProgress.length === 0 ? (
              <p className="lab-dim">Nothing is running right now.</p>
            ) : (
              <ul className="lab-rows">
                {inProgress.map((t) => (
                  <TaskRow key={t.id} task={t} now={now} />
                ))}
              </ul>
            )}
          </div>
          {queued.length > 0 && (
            <div>
              <h4>Up next</h4>
              <ul className="lab-rows">
                {queued.slice(0, 4).map((t) => (
                  <TaskRow key={t.id} task={t} now={now} />
                ))}
              </ul>
              {queued.length > 4 && <p className="lab-faint">+{queued.length - 4} more queued</p>}
            </div>
          )}
          {finished.length > 0 && (
            <div>
              <h4>Recently finished</h4>
              <ul className="lab-rows">
                {finished.map((t) => (
                  <TaskRow key={t.id} task={t} now={now} />
                ))}
              </ul>
            </div>
          )}
        </div>
      )}
    </div>
  );
}

function AgentPicker({ selected, onSelect }: { selected: string | null; onSelect: (id: string | null) => void }) {
  const agents = useLab((s) => s.agents).filter((a) => a.enabled);
  return (
    <div className="lab-card lab-feed-agents">
      <div className="lab-card-head">
        <h3>Agent network</h3>
        <button className="link-button" onClick={() => goTo('network')}>
          Full view
        </button>
      </div>
      <p className="lab-faint">{selected ? "Showing one agent's activity — click it again to show everyone." : 'Click an agent to filter the activity feed.'}</p>
      <ul className="lab-rows">
        {agents.map((a) => (
          <li key={a.id}>
            <button className="lab-chip" aria-pressed={selected === a.id} onClick={() => onSelect(selected === a.id ? null : a.id)}>
              <span className={`lab-dot${isWorkingStatus(a.status) ? ' tone-live pulse' : ''}`} /> {a.name}
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}

function HistoryRow({ session, open, onToggle, now }: { session: LabSession; open: boolean; onToggle: () => void; now: number }) {
  const total = (session.activeSecs ?? 0) + (session.waitingSecs ?? 0) + (session.pausedTotalSecs ?? 0);
  const pct = (n: number) => `${total > 0 ? (100 * n) / total : 0}%`;
  const c = session.counters ?? ({} as LabSession['counters']);
  return (
    <li className="lab-history-row" {...focusTarget(session.id)}>
      <button className="lab-history-head" aria-expanded={open} onClick={onToggle}>
        <span>
          <strong>{session.name}</strong> <span className="lab-id">{session.id}</span>
          <div className="lab-dim">
            {session.missionName} · {formatTime(session.startedAt ?? session.createdAt, now)} · up to {lengthLabel(session.duration)}
          </div>
        </span>
        <span className="lab-history-bar" aria-hidden={total === 0}>
          {total === 0 ? (
            <span className="lab-faint">No time recorded yet</span>
          ) : (
            <>
              <span className="bar-active" style={{ width: pct(session.activeSecs) }} />
              <span className="bar-waiting" style={{ width: pct(session.waitingSecs) }} />
              <span className="bar-paused" style={{ width: pct(session.pausedTotalSecs) }} />
            </>
          )}
        </span>
        <span className="lab-faint">
          {c.hypothesesSubmitted ?? 0} submitted · {c.hypothesesRejected ?? 0} rejected · {plural(c.experiments ?? 0, 'experiment', 'experiments')} ·{' '}
          {plural(c.strategiesTested ?? 0, 'strategy', 'strategies')}
        </span>
        <span className="lab-badge">{sessionStatusLabel(session.status)}</span>
      </button>
      {open && <HistoryDetail session={session} now={now} />}
    </li>
  );
}

function HistoryDetail({ session, now }: { session: LabSession; now: number }) {
  const fetch = useCallback((key: string) => invoke('lab_session', { id: key.split('|')[0] }), []);
  const detail = useKeyedLoader<SessionDetail>(`${session.id}|${session.status}|${session.reportId ?? ''}`, fetch);
  const counts = new Map<string, number>();
  for (const t of detail.data?.tasks ?? []) counts.set(t.status, (counts.get(t.status) ?? 0) + 1);
  const c = session.counters ?? ({} as LabSession['counters']);
  const active = isActiveSession(session);
  return (
    <div className="lab-history-detail">
      <dl className="lab-facts">
        <dt>Start</dt>
        <dd>{formatTime(session.startedAt, now)}</dd>
        <dt>{session.endedAt ? 'End' : 'Deadline'}</dt>
        <dd>{formatTime(session.endedAt ?? session.deadlineAt, now)}</dd>
        <dt>Active / waiting / paused</dt>
        <dd>
          {formatDuration(session.activeSecs)} / {formatDuration(session.waitingSecs)} / {formatDuration(session.pausedTotalSecs)}
        </dd>
        <dt>Model · mode</dt>
        <dd>
          {modelName(session.model)} · {session.claudeMode === 'apiKey' ? 'API key' : 'Subscription'}
        </dd>
        <dt>Cycles</dt>
        <dd>{session.cycle}</dd>
        <dt>Tasks</dt>
        <dd>{[...counts.entries()].map(([s, n]) => `${n} ${taskStatusLabel(s).toLowerCase()}`).join(' · ') || (c.tasksDone ?? 0)}</dd>
        <dt>Validated candidates</dt>
        <dd>{c.validatedCandidates ?? 0}</dd>
        <dt>Usage</dt>
        <dd>
          {formatMoney(session.usage?.costUsd, true)} · {formatCount(session.usage?.runs)} runs
        </dd>
      </dl>
      {session.endReason && (
        <p>
          <span className="lab-dim">End reason:</span> {session.endReason}
        </p>
      )}
      <h4>Session report</h4>
      {detail.error ? (
        <p className="lab-error-text">Couldn't load this session ({detail.error}).</p>
      ) : detail.data?.report?.body ? (
        <div className="lab-report">
          <Markdown text={detail.data.report.body} onLink={openReplyLink} />
        </div>
      ) : detail.loading ? (
        <div className="spinner" aria-label="Loading" />
      ) : (
        <p className="lab-dim">{active ? 'The chief writes the report when the session ends.' : 'No report is stored for this session.'}</p>
      )}
    </div>
  );
}

function SessionHistory({ focus }: { focus?: string }) {
  const now = useNow();
  const recent = useLab((s) => s.snapshot?.recentSessions ?? NO_SESSIONS);
  const active = useLab((s) => s.activeSession);
  const [limit, setLimit] = useState(HISTORY_PAGE);
  const [answer, setAnswer] = useState<LabSession[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [open, setOpen] = useState<string | null>(focus?.startsWith('SES-') && focus !== active?.id ? focus : null);
  const recentKey = recent.map((s) => `${s.id}:${s.status}:${s.reportId ?? ''}`).join(',');

  useEffect(() => {
    let live = true;
    invoke('lab_sessions', { limit }).then(
      (list) => {
        if (!live) return;
        setAnswer(Array.isArray(list) ? list : []);
        setError(null);
      },
      (failure: unknown) => {
        if (live) setError(errorMessage(failure));
      },
    );
    return () => {
      live = false;
    };
  }, [limit, recentKey]);

  useEffect(() => {
    if (focus?.startsWith('SES-') && focus !== active?.id) setOpen(focus);
  }, [focus, active?.id]);

  const merged = useMemo(() => {
    const byId = new Map<string, LabSession>();
    for (const s of answer ?? []) byId.set(s.id, s);
    for (const s of recent) byId.set(s.id, s);
    if (active) byId.set(active.id, active);
    return [...byId.values()].sort((a, b) => (b.startedAt ?? b.createdAt ?? '').localeCompare(a.startedAt ?? a.createdAt ?? ''));
  }, [answer, recent, active]);

  return (
    <div className="lab-card">
      <h3>Session history</h3>
      {error && <p className="lab-error-text">Couldn't load the session history ({error}).</p>}
      {merged.length === 0 ? (
        <p className="lab-dim">No sessions yet. Nothing starts on its own — start Mission 001 when you're ready.</p>
      ) : (
        <ul className="lab-rows">
          {merged.map((s) => (
            <HistoryRow key={s.id} session={s} now={now} open={open === s.id} onToggle={() => setOpen(open === s.id ? null : s.id)} />
          ))}
        </ul>
      )}
      {answer && answer.length >= limit && (
        <button className="ghost-button small" onClick={() => setLimit(limit + HISTORY_PAGE)}>
          Show older sessions
        </button>
      )}
    </div>
  );
}

export function SessionsView({ focus }: SectionProps) {
  const active = useLab((s) => s.activeSession);
  const recent = useLab((s) => s.snapshot?.recentSessions ?? NO_SESSIONS);
  const [agentFilter, setAgentFilter] = useState<string | null>(null);
  const live = active && isActiveSession(active) ? active : null;
  const last = recent.find((s) => !isActiveSession(s)) ?? null;
  const feedSession = live ?? recent[0] ?? null;
  useFocusHighlight(focus, true);
  return (
    <div className="lab-sessions">
      {live ? (
        <LivePanel session={live} />
      ) : (
        <div className="lab-card">
          <h3>No session running</h3>
          <p className="lab-dim">
            The lab researches only during a session you start. Pick a mission and a maximum duration — the chief plans each cycle, specialists research, critics challenge the
            results and independent auditors check every backtest.
          </p>
          {last && (
            <p className="lab-dim">
              Last session: {last.name} · {sessionStatusLabel(last.status)} {formatAgo(last.endedAt ?? last.startedAt ?? last.createdAt)}
              {last.endReason ? ` — ${last.endReason}` : ''}
            </p>
          )}
          <div>
            <button className="primary-button small" onClick={() => openStartSession()}>
              Start session
            </button>
          </div>
        </div>
      )}
      {live && <SessionTasks session={live} />}
      {feedSession && (
        <>
          {!live && (
            <p className="lab-faint">
              Showing the last session's activity — {feedSession.name} <RecordLink id={feedSession.id} />
            </p>
          )}
          <div className="lab-feed-row">
            <ActivityFeed sessionId={feedSession.id} live={!!live} agentFilter={agentFilter} onAgentFilter={setAgentFilter} />
            <AgentPicker selected={agentFilter} onSelect={setAgentFilter} />
          </div>
        </>
      )}
      <SessionHistory focus={focus} />
    </div>
  );
}
