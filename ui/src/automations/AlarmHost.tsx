// Always in the main window: tells the core once per start of the UI that start-up automations may
// run, follows fired automations, and shows the first queued alarm over everything.
import { useEffect, useRef } from 'react';
import { errorMessage, EVENTS, invoke, isDesktopApp, subscribe } from '../ipc';
import { windowOps } from '../shell';
import { useBootProgress } from '../stores/boot';
import { toast } from '../stores/toasts';
import { AlarmScreen } from './AlarmScreen';
import { cancelSnoozes, onFired, onLogEntry, snoozeAlarm, stopAlarm, useAlarms } from './alarms';
import type { AutomationFired, AutomationLogEntry } from './types';

export const READY_CHECK_MS = 250;
export const READY_LATEST_MS = 20_000;

let readySent = false;

/** Test hook. */
export function resetReadySignal(): void {
  readySent = false;
}

function sendReady(): void {
  if (readySent) return;
  readySent = true;
  invoke('app_ready').catch((failure: unknown) =>
    toast.error("Startup automations couldn't run", { description: errorMessage(failure) }),
  );
}

/** `shown` is true once the main content (past the intro) is on screen. */
export function AlarmHost({ shown }: { shown: boolean }) {
  const shownRef = useRef(shown);
  shownRef.current = shown;
  const queue = useAlarms((s) => s.queue);
  const first = queue[0] ?? null;

  useEffect(() => {
    if (readySent || !isDesktopApp()) return;
    const started = Date.now();
    const timer = setInterval(() => {
      const ready = useBootProgress.getState().done && shownRef.current;
      if (!ready && Date.now() - started < READY_LATEST_MS) return;
      clearInterval(timer);
      sendReady();
    }, READY_CHECK_MS);
    return () => clearInterval(timer);
  }, []);

  useEffect(() => {
    const offFired = subscribe<AutomationFired>(EVENTS.automationFired, onFired);
    const offLog = subscribe<AutomationLogEntry>(EVENTS.automationLog, onLogEntry);
    return () => {
      offFired();
      offLog();
      cancelSnoozes();
    };
  }, []);

  useEffect(() => {
    if (!first) return;
    void windowOps.bringToFront();
  }, [first?.key]);

  // The alarm takes the whole screen while any is queued; a window that was full screen already stays so after.
  const ringing = first !== null;
  useEffect(() => {
    if (!ringing || !isDesktopApp()) return;
    let wasFullscreen: Promise<boolean> = windowOps.isFullscreen().catch(() => false);
    wasFullscreen = wasFullscreen.then((already) => {
      if (!already) void windowOps.setFullscreen(true).catch(() => {});
      return already;
    });
    return () => {
      void wasFullscreen.then((already) => {
        if (!already) void windowOps.setFullscreen(false).catch(() => {});
      });
    };
  }, [ringing]);

  if (!first) return null;
  return (
    <AlarmScreen key={first.key} automation={first.automation} onStop={() => stopAlarm(first)} onSnooze={() => snoozeAlarm(first)} />
  );
}
