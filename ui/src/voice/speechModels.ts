// The offline speech models of the window: their status from the core, the one install that may run, and
// the progress of its downloads.
import { create } from 'zustand';
import { errorMessage, EVENTS, invoke, isDesktopApp, subscribe } from '../ipc';

import type { ModelStatus, SpeechStatus } from './types';

export type { ModelStatus, SpeechStatus };

export interface DownloadEvent {
  id: string;
  label: string;
  received: number;
  total: number | null;
  done: boolean;
  error: string | null;
}

interface SpeechModelsState {
  status: SpeechStatus | null;
  loading: boolean;
  error: string | null;
  installing: string | null;
  installError: string | null;
  downloads: Record<string, DownloadEvent>;
  load: (force?: boolean) => Promise<void>;
  install: (model: string) => Promise<boolean>;
}

function asStatus(value: unknown): SpeechStatus | null {
  if (typeof value !== 'object' || value === null) return null;
  const record = value as { binaryInstalled?: unknown; runtimeAvailable?: unknown; models?: unknown };
  const models = Array.isArray(record.models) ? (record.models as ModelStatus[]) : [];
  const binaryInstalled = record.binaryInstalled === true;
  return { binaryInstalled, runtimeAvailable: binaryInstalled || record.runtimeAvailable !== false, models };
}

export const useSpeechModels = create<SpeechModelsState>()((set, get) => ({
  status: null,
  loading: false,
  error: null,
  installing: null,
  installError: null,
  downloads: {},

  async load(force = false) {
    if (!isDesktopApp()) {
      set({ error: "The Orvo backend isn't available in this preview." });
      return;
    }
    if (!force && (get().loading || get().status)) return;
    set({ loading: true, error: null });
    try {
      set({ status: asStatus(await invoke('whisper_status')), loading: false });
    } catch (failure) {
      set({ error: errorMessage(failure), loading: false });
    }
  },

  async install(model) {
    if (get().installing !== null) return false;
    set({ installing: model, installError: null, downloads: {} });
    try {
      const status = asStatus(await invoke('whisper_install', { model }));
      set({ status: status ?? get().status, installing: null, downloads: {} });
      return true;
    } catch (failure) {
      set({ installError: errorMessage(failure), installing: null });
      return false;
    }
  },
}));

let following: (() => void) | null = null;
/** Keeps the progress of the running install; events while none runs are dropped. */
export function followDownloads(): void {
  if (following) return;
  following = subscribe<DownloadEvent>(EVENTS.downloadProgress, (event) => {
    const state = useSpeechModels.getState();
    if (state.installing === null || !event || typeof event.id !== 'string') return;
    useSpeechModels.setState({
      downloads: { ...state.downloads, [event.id]: event },
      ...(event.error ? { installError: event.error } : {}),
    });
  });
}

/** The download to show: the first one not done, else the last. */
export function shownDownload(downloads: Record<string, DownloadEvent>): DownloadEvent | null {
  const all = Object.values(downloads);
  return all.find((d) => !d.done) ?? all[all.length - 1] ?? null;
}

/** "{n} MB", or from 1,024 MB on "{x.x} GB". */
export function formatMb(mb: number): string {
  return mb >= 1_024 ? `${(mb / 1_024).toFixed(1)} GB` : `${Math.round(mb)} MB`;
}

export const formatBytes = (bytes: number) => formatMb(bytes / 1_048_576);

/** The wake phrase as shown: the old default in any spelling reads "Hey Orvo". */
export function wakePhraseLabel(phrase: string | null | undefined): string {
  const tidy = (phrase ?? '').trim().replace(/\s+/g, ' ');
  if (!tidy || /^(hey|hej) mivor$/i.test(tidy)) return 'Hey Orvo';
  return tidy.charAt(0).toUpperCase() + tidy.slice(1);
}

/** Test hook. */
export function resetSpeechModels(): void {
  following?.();
  following = null;
  useSpeechModels.setState({ status: null, loading: false, error: null, installing: null, installError: null, downloads: {} });
}
