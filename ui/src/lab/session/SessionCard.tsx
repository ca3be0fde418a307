// The Overview's session card: the active session at a glance, or the way to start one.
import { formatAgo, formatClock, formatDuration, isActiveSession, sessionStatusLabel } from '../format';
import { useNow } from '../clock';
import { focusTarget } from '../focus';
import { goTo, openStartSession, useLab } from '../useLab';
import { NO_SESSIONS, type LabSession } from '../types';
import { heartbeatStale, sessionClock, sessionLook } from './sessionModel';

function ActiveCard({ session }: { session: LabSession }) {
  const now = useNow();
  const look = sessionLook(session);
  const clock = sessionClock(session, now);
  const stale = heartbeatStale(session, now);
  return (
    <div className="lab-card" {...focusTarget('session')}>
      <div className="lab-card-head">
        <h3>Active session</h3>
        <button className="ghost-button small" onClick={() => goTo('sessions')}>
          Open
        </button>
      </div>
      <div>
        <strong>{session.name}</strong> <span className="lab-id">{session.id}</span>
      </div>
      <div>
        <span className={`lab-dot tone-${look.tone}${look.pulse ? ' pulse' : ''}`} /> {look.label}
      </div>
      <p className="lab-dim">{look.detail}</p>
      <dl className="lab-facts">
        <dt>Elapsed</dt>
        <dd>{formatClock(clock.elapsedSecs)}</dd>
        <dt>Remaining</dt>
        <dd>
          {clock.remainingSecs === null ? '—' : formatDuration(clock.remainingSecs)}
          {session.status === 'paused' && <span className="lab-faint"> Paused</span>}
          {session.status === 'stopping' && <span className="lab-faint"> Wrapping up</span>}
        </dd>
        <dt>Tasks done</dt>
        <dd>
          {session.counters?.tasksDone ?? 0}{' '}
          <span className="lab-faint">
            {session.counters?.tasksRunning ?? 0} running · {session.counters?.tasksQueued ?? 0} queued
          </span>
        </dd>
        <dt>Last heartbeat</dt>
        <dd className={stale ? 'lab-stale' : undefined}>{formatAgo(session.heartbeatAt, now)}</dd>
      </dl>
    </div>
  );
}

export function SessionCard() {
  const active = useLab((s) => s.activeSession);
  const recent = useLab((s) => s.snapshot?.recentSessions ?? NO_SESSIONS);
  if (active && isActiveSession(active)) return <ActiveCard session={active} />;
  const last = recent.find((s) => !isActiveSession(s));
  return (
    <div className="lab-card" {...focusTarget('session')}>
      <h3>Session</h3>
      <div>No session running</div>
      <p className="lab-dim">Choose a mission and a maximum duration. Nothing starts on its own.</p>
      <div>
        <button className="primary-button small" onClick={() => openStartSession()}>
          Start session
        </button>
      </div>
      {last && (
        <button className="link-button" onClick={() => goTo('sessions', last.id)}>
          {last.name} · {sessionStatusLabel(last.status)} {formatAgo(last.endedAt ?? last.startedAt ?? last.createdAt)}
        </button>
      )}
    </div>
  );
}
