// Keeps the native wake listener quiet while the page itself listens or speaks: named holds, a refresh
// while any is held, and a release shortly after the last one goes.
import { invoke, isDesktopApp } from '../ipc';

export const WAKE_TIMING = { refreshMs: 60_000, releaseMs: 700, callLimitMs: 5_000 };

const holds = new Set<string>();
let lastRequested: boolean | null = null;
let waiting: boolean | null = null;
let inFlight = false;
let releaseTimer: ReturnType<typeof setTimeout> | null = null;
let refreshTimer: ReturnType<typeof setInterval> | null = null;
let warned = false;

function send(value: boolean): void {
  if (!isDesktopApp()) return;
  if (inFlight) {
    waiting = value;
    return;
  }
  inFlight = true;
  let settled = false;
  const done = () => {
    if (settled) return;
    settled = true;
    inFlight = false;
    if (waiting !== null) {
      const next = waiting;
      waiting = null;
      send(next);
    }
  };
  // A call that hangs no longer blocks the next one.
  const limit = setTimeout(done, WAKE_TIMING.callLimitMs);
  invoke('wake_set_suspended', { suspended: value })
    .catch((failure: unknown) => {
      if (!warned) console.warn("[voice] Couldn't update the wake listener:", failure);
      warned = true;
    })
    .finally(() => {
      clearTimeout(limit);
      done();
    });
}

function request(value: boolean): void {
  lastRequested = value;
  send(value);
}

export const wakeSuspension = {
  hold(name: string): void {
    if (releaseTimer) {
      clearTimeout(releaseTimer);
      releaseTimer = null;
    }
    holds.add(name);
    if (lastRequested !== true) request(true);
    if (!refreshTimer) refreshTimer = setInterval(() => request(true), WAKE_TIMING.refreshMs);
  },
  release(name: string): void {
    if (!holds.delete(name) || holds.size > 0) return;
    if (refreshTimer) {
      clearInterval(refreshTimer);
      refreshTimer = null;
    }
    if (lastRequested === false || releaseTimer) return;
    releaseTimer = setTimeout(() => {
      releaseTimer = null;
      if (holds.size === 0) request(false);
    }, WAKE_TIMING.releaseMs);
  },
  releaseAll(): void {
    holds.clear();
    if (releaseTimer) clearTimeout(releaseTimer);
    if (refreshTimer) clearInterval(refreshTimer);
    releaseTimer = null;
    refreshTimer = null;
    request(false);
  },
  held: (name: string) => holds.has(name),
};

/** Test hook. */
export function resetWakeSuspension(): void {
  holds.clear();
  if (releaseTimer) clearTimeout(releaseTimer);
  if (refreshTimer) clearInterval(refreshTimer);
  releaseTimer = null;
  refreshTimer = null;
  lastRequested = null;
  waiting = null;
  inFlight = false;
  warned = false;
}
