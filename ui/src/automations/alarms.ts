// What the main window does when an automation fires: each fire counted once however often the event
// comes, alarms queued (one per automation) for the full-window alarm screen, and a "Running now…"
// toast for the other automations that the automation's next log entry takes away. Stop records the
// dismissal and greets; Snooze brings the same alarm back nine minutes later.
import { create } from 'zustand';
import { errorMessage, invoke } from '../ipc';
import { clockTime } from '../lib/format';
import { useAvatarMood } from '../app/avatarMood';
import { useSettings } from '../stores/settings';
import { toast } from '../stores/toasts';
import { SpeechQueue } from '../voice/speechQueue';
import { hasAlarm } from './automationModel';
import type { Automation, AutomationFired, AutomationLogEntry } from './types';

export const SNOOZE_MS = 540_000;

export interface QueuedAlarm {
  key: string;
  automation: Automation;
}

export const useAlarms = create<{ queue: QueuedAlarm[] }>()(() => ({ queue: [] }));

// The fires seen while the UI runs, the "Running now…" toast of each automation, the pending snoozes.
const seen = new Set<string>();
const runningToasts = new Map<string, string>();
const snoozes = new Set<ReturnType<typeof setTimeout>>();

function enqueue(alarm: QueuedAlarm): void {
  const { queue } = useAlarms.getState();
  if (queue.some((a) => a.automation.id === alarm.automation.id)) return;
  useAlarms.setState({ queue: [...queue, alarm] });
}

function dequeue(alarm: QueuedAlarm): void {
  useAlarms.setState({ queue: useAlarms.getState().queue.filter((a) => a !== alarm) });
}

export function onFired(event: AutomationFired): void {
  const automation = event?.automation;
  if (!automation || typeof automation.id !== 'string') return;
  const key = `${automation.id}|${event.firedAt}`;
  if (seen.has(key)) return;
  seen.add(key);
  if (hasAlarm(automation)) {
    enqueue({ key, automation });
    return;
  }
  if (!useSettings.getState().settings.notifications.automationResults) return;
  const id = toast.show(automation.name, { id: `fired-${key}`, description: 'Running now…', durationMs: null });
  runningToasts.set(automation.id, id);
}

export function onLogEntry(entry: AutomationLogEntry): void {
  const id = entry ? runningToasts.get(entry.automationId) : undefined;
  if (id === undefined) return;
  runningToasts.delete(entry.automationId);
  toast.dismiss(id);
}

/** "Good morning" before 12:00, "Good afternoon" from 12:00, "Good evening" from 18:00, with the name and time. */
export function stopGreeting(now: Date, profileName: string, locale?: string): string {
  const hour = now.getHours();
  const greeting = hour >= 18 ? 'Good evening' : hour >= 12 ? 'Good afternoon' : 'Good morning';
  const name = profileName.trim();
  return `${greeting}${name ? `, ${name}` : ''}. It's ${clockTime(now, locale)}.`;
}

/** Speaks a line with the owner's voice settings; a failure stays silent. */
export function speakLine(text: string): void {
  try {
    const queue = new SpeechQueue(useSettings.getState().settings.voice.tts, { allowFallback: true });
    queue.push(text);
    queue.end();
  } catch {
    // Speech is a courtesy here: the alarm has stopped either way.
  }
}

export function stopAlarm(alarm: QueuedAlarm, speak: (text: string) => void = speakLine): void {
  dequeue(alarm);
  invoke('alarm_dismiss', { automationId: alarm.automation.id }).catch((failure: unknown) =>
    toast.error("The alarm stopped here, but Orvo couldn't record it", { description: errorMessage(failure) }),
  );
  useAvatarMood.getState().flash('happy');
  const { voice, profile } = useSettings.getState().settings;
  if (voice.enabled && voice.speakReplies !== 'never') speak(stopGreeting(new Date(), profile.name));
}

export function snoozeAlarm(alarm: QueuedAlarm): void {
  dequeue(alarm);
  const until = Date.now() + SNOOZE_MS;
  toast.show(`Snoozed until ${clockTime(new Date(until))}`, {
    id: `snooze-${alarm.automation.id}`,
    description: alarm.automation.name,
  });
  const timer = setTimeout(() => {
    snoozes.delete(timer);
    enqueue({ key: `${alarm.key}|snooze-${until}`, automation: alarm.automation });
  }, SNOOZE_MS);
  snoozes.add(timer);
}

/** Cancels the pending snoozes (the host unmounts). */
export function cancelSnoozes(): void {
  for (const timer of snoozes) clearTimeout(timer);
  snoozes.clear();
}

/** Test hook. */
export function resetAlarms(): void {
  cancelSnoozes();
  seen.clear();
  runningToasts.clear();
  useAlarms.setState({ queue: [] });
}
