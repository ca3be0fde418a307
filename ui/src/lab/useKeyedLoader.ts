// The keyed loader of the lab's record lists and details: a new key fetches at once and forgets the
// previous key's data; a changed reload token refetches 180 ms after its last change; only the newest
// fetch's answer is applied, and a failure keeps what was loaded for the same key.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorMessage } from '../ipc';

export const TOKEN_RELOAD_MS = 180;

export interface KeyedLoad<T> {
  data: T | null;
  error: string | null;
  loading: boolean;
  reload: () => void;
}

interface LoadState<T> {
  key: string | null;
  data: T | null;
  error: string | null;
  answered: boolean;
}

export function useKeyedLoader<T>(key: string | null | undefined, fetch: (key: string) => Promise<T>, token = 0): KeyedLoad<T> {
  const k = key ?? null;
  const [state, setState] = useState<LoadState<T>>({ key: null, data: null, error: null, answered: false });
  const seq = useRef(0);
  const fetchRef = useRef(fetch);
  fetchRef.current = fetch;
  const keyRef = useRef(k);
  keyRef.current = k;

  const run = useCallback((forKey: string) => {
    const mine = ++seq.current;
    fetchRef.current(forKey).then(
      (data) => {
        if (mine === seq.current) setState({ key: forKey, data, error: null, answered: true });
      },
      (failure: unknown) => {
        if (mine !== seq.current) return;
        setState((prev) => ({ key: forKey, data: prev.key === forKey ? prev.data : null, error: errorMessage(failure), answered: true }));
      },
    );
  }, []);

  useEffect(() => {
    if (k === null) {
      seq.current += 1;
      setState({ key: null, data: null, error: null, answered: false });
      return;
    }
    setState({ key: k, data: null, error: null, answered: false });
    run(k);
    return () => {
      seq.current += 1;
    };
  }, [k, run]);

  // The token last covered by a fetch: the key's own effect fetches for the token of its render, so a token
  // that changes with the key (or before it) does not fetch twice, and the first change after a switch is
  // never taken for the switch itself.
  const seenToken = useRef(token);
  useEffect(() => {
    seenToken.current = token;
    // Only the key: a token change alone is the next effect's.
  }, [k]);
  useEffect(() => {
    if (seenToken.current === token) return;
    seenToken.current = token;
    if (keyRef.current === null) return;
    const timer = setTimeout(() => {
      if (keyRef.current !== null) run(keyRef.current);
    }, TOKEN_RELOAD_MS);
    return () => clearTimeout(timer);
    // A switch to another key clears a pending reload: the key's own fetch is newer.
  }, [token, k, run]);

  const reload = useCallback(() => {
    if (keyRef.current !== null) run(keyRef.current);
  }, [run]);

  const current = state.key === k;
  return {
    data: current ? state.data : null,
    error: current ? state.error : null,
    loading: k !== null && !(current && state.answered),
    reload,
  };
}
