// What every settings panel shares: the one write path, deferred text fields, and the cached app_info.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorMessage, invoke } from '../ipc';
import { useSettings, type DeepPartial, type Settings } from '../stores/settings';
import { toast } from '../stores/toasts';
import type { AppInfo } from './types';

/** Merges the patch into the whole record and saves it; a failure is told as a toast, never thrown. */
export function saveSettingsPatch(patch: DeepPartial<Settings>): void {
  useSettings
    .getState()
    .update(patch)
    .catch((failure: unknown) => toast.error("Couldn't save that change", { description: errorMessage(failure) }));
}

export interface DeferredField<T> {
  value: T;
  onChange: (next: T) => void;
  /** Commits a pending edit now (blur). */
  flush: () => void;
}

/**
 * A local copy of one settings value for text boxes and sliders: edits are committed once, after a
 * pause, on blur, or when the control goes away; without a pending edit the copy follows the store.
 */
export function useDeferredField<T>(value: T, commit: (next: T) => void, delayMs = 450): DeferredField<T> {
  const [draft, setDraft] = useState(value);
  const pending = useRef<{ value: T } | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const commitRef = useRef(commit);
  commitRef.current = commit;

  const flush = useCallback(() => {
    if (timer.current !== null) {
      clearTimeout(timer.current);
      timer.current = null;
    }
    const edit = pending.current;
    if (!edit) return;
    pending.current = null;
    commitRef.current(edit.value);
  }, []);

  useEffect(() => {
    if (!pending.current) setDraft(value);
  }, [value]);

  const onChange = useCallback(
    (next: T) => {
      pending.current = { value: next };
      setDraft(next);
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = setTimeout(flush, delayMs);
    },
    [delayMs, flush],
  );

  useEffect(() => () => flush(), [flush]);

  return { value: draft, onChange, flush };
}

export type { AppInfo } from './types';

// The first successful answer is kept for the life of the window; failures are asked again on reload.
let cachedInfo: AppInfo | null = null;
let inFlight: Promise<AppInfo> | null = null;

function fetchAppInfo(): Promise<AppInfo> {
  if (cachedInfo) return Promise.resolve(cachedInfo);
  inFlight ??= invoke('app_info')
    .then((info) => {
      cachedInfo = info ?? {};
      return cachedInfo;
    })
    .finally(() => {
      inFlight = null;
    });
  return inFlight;
}

export function useAppInfo(): { info: AppInfo | null; error: string | null; loading: boolean; reload: () => void } {
  const [info, setInfo] = useState<AppInfo | null>(cachedInfo);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(cachedInfo === null);
  const alive = useRef(true);

  const reload = useCallback(() => {
    setLoading(true);
    setError(null);
    fetchAppInfo().then(
      (answer) => {
        if (!alive.current) return;
        setInfo(answer);
        setLoading(false);
      },
      (failure: unknown) => {
        if (!alive.current) return;
        setError(errorMessage(failure));
        setLoading(false);
      },
    );
  }, []);

  useEffect(() => {
    alive.current = true;
    if (!cachedInfo) reload();
    return () => {
      alive.current = false;
    };
  }, [reload]);

  return { info, error, loading, reload };
}

/** Test hook: forget the cached app_info. */
export function resetAppInfo(): void {
  cachedInfo = null;
  inFlight = null;
}
