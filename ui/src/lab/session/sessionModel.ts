// How a research session reads: its lengths, status label, tone and detail, its clock, and the routing of
// set-up actions.
import { useRouter } from '../../stores/router';
import { humanize, parseTime, SECTIONS, sessionStatusLabel, sessionStatusTone, waitReasonHint, waitReasonLabel, type SectionId } from '../format';
import { goTo, openLabSettings } from '../useLab';
import type { LabSession, SessionLength, SetupItem } from '../types';

export const SESSION_LENGTHS: readonly { id: Exclude<SessionLength, 'test'>; label: string; seconds: number }[] = [
  { id: '1h', label: '1 hour', seconds: 3600 },
  { id: '5h', label: '5 hours', seconds: 18_000 },
  { id: '10h', label: '10 hours', seconds: 36_000 },
  { id: '25h', label: '25 hours', seconds: 90_000 },
  { id: '5d', label: '5 days', seconds: 432_000 },
];

export function lengthLabel(duration: string | null | undefined): string {
  if (duration === 'test') return 'Test run';
  return SESSION_LENGTHS.find((l) => l.id === duration)?.label ?? humanize(duration);
}

const PHASE_MENTIONS_CYCLE = /\bcycle\b/i;

export interface SessionLook {
  label: string;
  tone: ReturnType<typeof sessionStatusTone>;
  detail: string;
  pulse: boolean;
}

function capitalised(text: string): string {
  return text ? text.charAt(0).toUpperCase() + text.slice(1) : text;
}

/** The label, tone and detail text of a session's status. */
export function sessionLook(s: LabSession): SessionLook {
  const tone = sessionStatusTone(s.status);
  const pulse = s.status === 'starting' || s.status === 'running';
  switch (s.status) {
    case 'starting':
      return { label: sessionStatusLabel(s.status), tone, pulse, detail: "Starting up — the first cycle begins with the chief's plan, built on what earlier sessions learned." };
    case 'running':
      return { label: sessionStatusLabel(s.status), tone, pulse, detail: s.phase?.trim() ? capitalised(s.phase.trim()) : 'Agents are working on the current research cycle.' };
    case 'waiting':
      return {
        label: `Waiting · ${waitReasonLabel(s.waitReason)}`,
        tone,
        pulse,
        detail: s.waitDetail?.trim() || waitReasonHint(s.waitReason) || 'The session is waiting before it can continue.',
      };
    case 'paused':
      return { label: sessionStatusLabel(s.status), tone, pulse, detail: 'No new tasks start while paused. Interrupted agent runs continue where they left off when you resume.' };
    case 'stopping':
      return { label: sessionStatusLabel(s.status), tone, pulse, detail: 'No new tasks. Running tasks get a short window to finish, then the chief writes the session report.' };
    case 'recovering':
      return {
        label: sessionStatusLabel(s.status),
        tone,
        pulse,
        detail: "Orvo restarted during this session. Interrupted tasks are re-queued; the session continues if it's still before its deadline.",
      };
    case 'completed':
      return { label: sessionStatusLabel(s.status), tone, pulse, detail: s.endReason?.trim() || 'The session finished.' };
    case 'stopped':
      return { label: sessionStatusLabel(s.status), tone, pulse, detail: s.endReason?.trim() || 'The session was stopped before its deadline.' };
    case 'failed':
      return { label: sessionStatusLabel(s.status), tone, pulse, detail: s.endReason?.trim() || 'The session ended with an error.' };
    default:
      return { label: sessionStatusLabel(s.status), tone, pulse, detail: s.endReason?.trim() || '' };
  }
}

/** " · cycle {n}" for a cycle above 0 whose phase text doesn't already name it. */
export function cycleSuffix(s: LabSession): string {
  if (!(s.cycle > 0) || PHASE_MENTIONS_CYCLE.test(s.phase ?? '')) return '';
  return ` · cycle ${s.cycle}`;
}

// The remaining time of a paused session, frozen when the pause is first seen, per session and deadline.
const frozenRemaining = new Map<string, number>();

export interface SessionClock {
  elapsedSecs: number | null;
  remainingSecs: number | null;
  overdue: boolean;
  paused: boolean;
}

export function sessionClock(s: LabSession, now: number): SessionClock {
  const started = parseTime(s.startedAt);
  const active = ['starting', 'running', 'waiting', 'paused', 'stopping', 'recovering'].includes(s.status);
  const end = parseTime(s.endedAt) ?? (active ? now : null);
  const elapsedSecs = started !== null && end !== null ? Math.max(0, (end - started) / 1000) : null;
  const deadline = parseTime(s.deadlineAt);
  const key = `${s.id}|${s.deadlineAt ?? ''}`;
  if (s.status !== 'paused') {
    for (const k of frozenRemaining.keys()) if (k.startsWith(`${s.id}|`)) frozenRemaining.delete(k);
  }
  if (!active || deadline === null) return { elapsedSecs, remainingSecs: null, overdue: false, paused: s.status === 'paused' };
  if (s.status === 'paused') {
    let frozen = frozenRemaining.get(key);
    if (frozen === undefined) {
      frozen = Math.max(0, (deadline - now) / 1000);
      frozenRemaining.set(key, frozen);
    }
    return { elapsedSecs, remainingSecs: frozen, overdue: false, paused: true };
  }
  const remainingSecs = Math.max(0, (deadline - now) / 1000);
  return { elapsedSecs, remainingSecs, overdue: remainingSecs <= 0, paused: false };
}

/** Forgets every frozen pause; for tests. */
export function resetSessionClocks(): void {
  frozenRemaining.clear();
}

export const HEARTBEAT_STALE_SECS = 60;

export function heartbeatStale(s: LabSession, now: number): boolean {
  const beat = parseTime(s.heartbeatAt);
  return beat !== null && now - beat > HEARTBEAT_STALE_SECS * 1000;
}

// --- Set-up actions: a word, optionally ":" and a focus. ---

const ITEM_FOCUS: Record<string, string> = {
  runtime: 'runtime',
  massive_key: 'massive_rest',
  price_sync: 'massive_rest',
  massive_mcp: 'massive_mcp',
  fred_key: 'fred',
  sec_contact: 'sec',
  zuv_source: 'indicator',
};

function splitAction(action: string | null | undefined): [string, string | null] {
  const text = action ?? '';
  const at = text.indexOf(':');
  return at < 0 ? [text, null] : [text.slice(0, at), text.slice(at + 1) || null];
}

const isSection = (word: string): word is SectionId => SECTIONS.some((s) => s.id === word);

/** The button text of a set-up item's action, or null when it gets no button. */
export function setupActionLabel(action: string | null | undefined): string | null {
  const [word] = splitAction(action);
  if (word === 'data_sources' || word === 'data') return 'Open Data Sources';
  if (word === 'runtime') return 'Set up runtime';
  if (word === 'settings' || word === 'lab_settings') return 'Open lab settings';
  if (word === 'claude' || word === 'claude_settings') return 'Open Claude settings';
  if (word === 'sessions') return 'Open Sessions';
  if (isSection(word)) return 'Open';
  return null;
}

/** Carries out a set-up item's action; `before` runs first (a dialog closing itself). */
export function runSetupAction(item: Pick<SetupItem, 'id' | 'action'>, before?: () => void): void {
  const [word, focus] = splitAction(item.action);
  before?.();
  if (word === 'data_sources' || word === 'data') goTo('data', focus ?? ITEM_FOCUS[item.id] ?? null);
  else if (word === 'runtime') goTo('data', 'runtime');
  else if (word === 'settings' || word === 'lab_settings') openLabSettings();
  else if (word === 'claude' || word === 'claude_settings') useRouter.getState().go({ name: 'settings', section: 'claude' });
  else if (isSection(word)) goTo(word, focus);
}
