// The session pill in the workspace header: status, elapsed time and what is left; opens Sessions.
import { useNow } from '../clock';
import { formatClock, formatDuration, parseTime } from '../format';
import { goTo } from '../useLab';
import type { LabSession } from '../types';
import { sessionClock, sessionLook } from './sessionModel';

/** The pill's time text: resuming, left when resumed, deadline reached, or left. */
export function sessionBarRemaining(session: LabSession, now: number): string {
  const clock = sessionClock(session, now);
  if (session.status === 'waiting' && session.waitUntil) {
    const until = parseTime(session.waitUntil);
    if (until !== null) return until > now ? `resumes in ${formatDuration((until - now) / 1000)}` : 'resuming';
  }
  if (clock.remainingSecs === null) return '';
  if (clock.paused) return `${formatDuration(clock.remainingSecs)} left when resumed`;
  if (clock.overdue) return 'deadline reached';
  return `${formatDuration(clock.remainingSecs)} left`;
}

export function SessionBar({ session }: { session: LabSession }) {
  const now = useNow();
  const look = sessionLook(session);
  const clock = sessionClock(session, now);
  const remaining = sessionBarRemaining(session, now);
  return (
    <button className="lab-session-pill" title={`${session.name} — open the live session`} onClick={() => goTo('sessions', session.id)}>
      <span className={`lab-dot tone-${look.tone}${look.pulse ? ' pulse' : ''}`} />
      <span>{look.label}</span>
      <span className="lab-dim">{formatClock(clock.elapsedSecs)}</span>
      {remaining && <span className="lab-dim lab-session-remaining">{remaining}</span>}
    </button>
  );
}
