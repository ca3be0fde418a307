// The wake listener's live status for the voice settings: polled while a wake mode is on, and the one line
// the panel shows for it.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorMessage, invoke, isDesktopApp } from '../ipc';
import type { WakeStatus } from './types';

export type { WakeStatus } from './types';

export const WAKE_POLL = { secondMs: 450, everyMs: 1_500 };

function asWakeStatus(value: unknown): WakeStatus | null {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as Record<string, unknown>;
  return {
    listening: v.listening === true,
    suspended: v.suspended === true,
    phraseReady: v.phraseReady === true,
    message: typeof v.message === 'string' ? v.message : null,
  };
}

/**
 * Polls `wake_status` at once, again after 450 ms and then every 1.5 s while the page is visible; any change
 * of `restartKey` starts over. A failed poll keeps the last status. `poll` asks once more right away.
 */
export function useWakeStatus(active: boolean, restartKey: string): { status: WakeStatus | null; error: string | null; poll: () => void } {
  const [status, setStatus] = useState<WakeStatus | null>(null);
  const [error, setError] = useState<string | null>(null);
  const live = useRef(0);

  const ask = useCallback((generation: number) => {
    invoke('wake_status').then(
      (answer) => {
        if (live.current !== generation) return;
        const next = asWakeStatus(answer);
        if (next) setStatus(next);
        setError(null);
      },
      (failure: unknown) => {
        if (live.current === generation) setError(errorMessage(failure));
      },
    );
  }, []);

  useEffect(() => {
    const generation = ++live.current;
    if (!active || !isDesktopApp()) return;
    let every: ReturnType<typeof setInterval> | null = null;
    ask(generation);
    const second = setTimeout(() => {
      ask(generation);
      every = setInterval(() => {
        if (typeof document === 'undefined' || !document.hidden) ask(generation);
      }, WAKE_POLL.everyMs);
    }, WAKE_POLL.secondMs);
    return () => {
      live.current++;
      clearTimeout(second);
      if (every) clearInterval(every);
    };
  }, [active, restartKey, ask]);

  return { status, error, poll: () => ask(live.current) };
}

export interface WakeLine {
  title: string;
  description?: string;
  /** The listener needs the offline model: the panel offers its download. */
  needsModel?: boolean;
  /** The phrase cannot be heard here at all: the panel offers the clap in its place. */
  clapInstead?: boolean;
}

/** The status line: the first rule that matches wins. */
export function wakeStatusLine(input: {
  app: boolean;
  enabled: boolean;
  mode: string;
  phrase: string;
  status: WakeStatus | null;
  error: string | null;
  /** The offline engine cannot be set up on this system. */
  offlineUnavailable?: boolean;
}): WakeLine {
  const { app, enabled, mode, phrase, status, error, offlineUnavailable = false } = input;
  if (!app) return { title: 'Desktop app only' };
  if (!enabled) return { title: 'Voice is off', description: 'Turn on voice conversations above to use a wake word.' };
  if (!status) return error ? { title: "Couldn't check the listener", description: error } : { title: 'Starting…' };
  if (status.suspended) return { title: 'Paused', description: 'Orvo is listening or talking right now.' };
  if (offlineUnavailable && mode !== 'clap' && !status.phraseReady) {
    const unheard = `“${phrase}” needs offline recognition, which isn't available on Linux yet.`;
    if (mode === 'phrase') return { title: `“${phrase}” can't be heard here`, description: `${unheard} A double clap can wake Orvo instead.`, clapInstead: true };
    if (status.listening) return { title: 'Listening for a double clap', description: unheard };
  }
  if (mode === 'phrase' && !status.phraseReady) {
    return {
      title: 'Needs the offline speech model',
      description: `“${phrase}” is recognized on this PC by Parakeet v3 — a one-time download.`,
      needsModel: true,
    };
  }
  const message = status.message ?? '';
  if (status.listening) {
    if ((mode === 'phrase' || mode === 'both') && !status.phraseReady) {
      return {
        title: 'Listening for a double clap',
        description: `“${phrase}” needs the offline speech model — a one-time download.`,
        needsModel: true,
      };
    }
    if (message) return { title: 'Listening', description: message };
    const what: Record<string, string> = {
      clap: 'Clap twice, quickly.',
      phrase: `Say “${phrase}” — then your request, or wait for the chime.`,
      both: `Clap twice, or say “${phrase}”.`,
    };
    return { title: 'Listening', description: what[mode] ?? what.clap };
  }
  const lower = message.toLowerCase();
  if (!message || lower.startsWith('starting the microphone') || lower.includes('still starting')) return { title: 'Starting…' };
  return { title: 'Microphone unavailable', description: message };
}
