// The data-sources store: the data status, the sync history, the sources being synced and the last
// Massive MCP check. It follows `lab://data` while a Data Sources view or a live-session data panel is
// mounted; a pushed status replaces the held one and makes every older pending answer stale.
import { useEffect } from 'react';
import { create } from 'zustand';
import { errorMessage, invoke, isDesktopApp, subscribe } from '../../ipc';
import { LAB_EVENTS, useLab } from '../useLab';
import type { DataSync, LabDataStatus, McpVerifyResult } from '../types';

export const SYNC_LIMIT_START = 30;
export const SYNC_LIMIT_STEP = 50;
export const DATA_RELOAD_MS = 600;

type LoadState = 'idle' | 'loading' | 'ready' | 'error';

interface LabDataState {
  status: LabDataStatus | null;
  state: LoadState;
  error: string | null;
  syncs: DataSync[];
  syncsState: LoadState;
  syncsError: string | null;
  syncLimit: number;
  pending: Record<string, boolean>;
  verify: McpVerifyResult | null;
  verifying: boolean;
  load: () => Promise<void>;
  loadSyncs: (limit?: number) => Promise<void>;
  applyStatus: (status: LabDataStatus) => void;
}

// Every status request and every pushed status takes the next number; only an answer to the newest counts.
let statusSeq = 0;
let syncsSeq = 0;

export const useLabData = create<LabDataState>()((set, get) => ({
  status: null,
  state: 'idle',
  error: null,
  syncs: [],
  syncsState: 'idle',
  syncsError: null,
  syncLimit: SYNC_LIMIT_START,
  pending: {},
  verify: null,
  verifying: false,

  async load() {
    const mine = ++statusSeq;
    if (!get().status) set({ state: 'loading' });
    try {
      const status = await invoke('lab_data_status');
      if (mine !== statusSeq) return;
      set({ status, state: 'ready', error: null });
    } catch (failure) {
      if (mine !== statusSeq) return;
      set(get().status ? { state: 'ready', error: errorMessage(failure) } : { state: 'error', error: errorMessage(failure) });
    }
  },

  async loadSyncs(limit) {
    const syncLimit = limit ?? get().syncLimit;
    const mine = ++syncsSeq;
    set({ syncLimit, syncsState: get().syncs.length ? 'ready' : 'loading' });
    try {
      const syncs = await invoke('lab_data_syncs', { limit: syncLimit });
      if (mine !== syncsSeq) return;
      set({ syncs: Array.isArray(syncs) ? syncs : [], syncsState: 'ready', syncsError: null });
    } catch (failure) {
      if (mine !== syncsSeq) return;
      set({ syncsState: get().syncs.length ? 'ready' : 'error', syncsError: errorMessage(failure) });
    }
  },

  applyStatus(status) {
    statusSeq += 1;
    set({ status, state: 'ready', error: null });
  },
}));

let users = 0;
let offData: (() => void) | null = null;
let offChanges: (() => void) | null = null;
let reloadTimer: ReturnType<typeof setTimeout> | null = null;

function reloadAll(): void {
  void useLabData.getState().load();
  void useLabData.getState().loadSyncs();
}

function hold(): () => void {
  users += 1;
  if (users === 1 && isDesktopApp()) {
    offData = subscribe<LabDataStatus>(LAB_EVENTS.data, (status) => {
      if (status && typeof status === 'object') useLabData.getState().applyStatus(status);
    });
    let seen = useLab.getState().changes.data ?? 0;
    offChanges = useLab.subscribe((s) => {
      const now = s.changes.data ?? 0;
      if (now === seen) return;
      seen = now;
      if (reloadTimer) clearTimeout(reloadTimer);
      reloadTimer = setTimeout(() => {
        reloadTimer = null;
        reloadAll();
      }, DATA_RELOAD_MS);
    });
  }
  reloadAll();
  return () => {
    users -= 1;
    if (users > 0) return;
    offData?.();
    offChanges?.();
    offData = offChanges = null;
    if (reloadTimer) clearTimeout(reloadTimer);
    reloadTimer = null;
  };
}

/** Mounts a user of the data-sources store: loads status and syncs, follows `lab://data` and data changes. */
export function useLabDataMount(): void {
  useEffect(() => hold(), []);
}

/** Returns the store to its first state; for tests. */
export function resetLabData(): void {
  statusSeq += 1;
  syncsSeq += 1;
  offData?.();
  offChanges?.();
  offData = offChanges = null;
  if (reloadTimer) clearTimeout(reloadTimer);
  reloadTimer = null;
  users = 0;
  useLabData.setState({
    status: null, state: 'idle', error: null, syncs: [], syncsState: 'idle', syncsError: null,
    syncLimit: SYNC_LIMIT_START, pending: {}, verify: null, verifying: false,
  });
}
