// The settings' view of the Claude Code connection: the status, the sign-in with its polling, and the texts of
// the status card and the sidebar chip. The chat keeps its own simpler view (claude/claudeStatus).
import { create } from 'zustand';
import { errorMessage, EVENTS, invoke, isDesktopApp, subscribe } from '../ipc';
import type { ClaudeStatus } from '../chat/types';

export type SignInState = 'idle' | 'opening' | 'waiting' | 'timedOut';

export const SIGN_IN_POLL_MS = 3_000;
export const SIGN_IN_DEADLINE_MS = 120_000;
export const KEY_HINT_STORAGE = 'mivor.settings.anthropicKeyHint';
const OUTSIDE_THE_APP = "The Orvo backend isn't available in this preview.";

interface ClaudeConnectionState {
  status: ClaudeStatus | null;
  loading: boolean;
  refreshing: boolean;
  error: string | null;
  signIn: SignInState;
  /** An install of Claude Code running now, and the failure of the last one (kept until the next try). */
  installing: boolean;
  installError: string | null;
  /** Installs Claude Code; answers whether it is installed afterwards. */
  install: () => Promise<boolean>;
  ensure: () => Promise<void>;
  refresh: () => Promise<ClaudeStatus | null>;
  apply: (status: ClaudeStatus) => void;
  startSignIn: () => Promise<void>;
  cancelSignIn: () => void;
}

let pollTimer: ReturnType<typeof setTimeout> | null = null;
let deadline = 0;
let ensuring: Promise<void> | null = null;

function stopPoll(): void {
  if (pollTimer !== null) clearTimeout(pollTimer);
  pollTimer = null;
}

/** Claude Code is signed in with a Claude subscription account. */
export function signedInWithSubscription(status: ClaudeStatus | null): boolean {
  return !!status?.auth?.loggedIn && status.auth.method === 'subscription';
}

export const useClaudeConnection = create<ClaudeConnectionState>()((set, get) => ({
  status: null,
  loading: false,
  refreshing: false,
  error: null,
  signIn: 'idle',
  installing: false,
  installError: null,

  async install() {
    if (get().installing) return false;
    set({ installing: true, installError: null });
    try {
      get().apply(await invoke('claude_install'));
      set({ installing: false });
      return true;
    } catch (failure) {
      set({ installing: false, installError: errorMessage(failure) });
      return false;
    }
  },

  ensure() {
    if (get().status !== null) return Promise.resolve();
    if (ensuring) return ensuring;
    if (!isDesktopApp()) {
      set({ error: OUTSIDE_THE_APP });
      return Promise.resolve();
    }
    set({ loading: true });
    ensuring = invoke('claude_status', { refresh: false })
      .then((status) => get().apply(status))
      .catch((failure: unknown) => set({ loading: false, error: errorMessage(failure) }))
      .finally(() => {
        ensuring = null;
      });
    return ensuring;
  },

  async refresh() {
    if (!isDesktopApp()) {
      set({ error: OUTSIDE_THE_APP });
      return null;
    }
    set({ refreshing: true });
    try {
      const status = await invoke('claude_status', { refresh: true });
      set({ refreshing: false });
      get().apply(status);
      return status;
    } catch (failure) {
      set({ refreshing: false, loading: false, error: errorMessage(failure) });
      return null;
    }
  },

  apply(status) {
    set({ status, error: null, loading: false });
    if (get().signIn !== 'idle' && signedInWithSubscription(status)) {
      stopPoll();
      set({ signIn: 'idle' });
    }
    if (!status.apiKeyStored) forgetKeyHint();
  },

  async startSignIn() {
    stopPoll();
    set({ signIn: 'opening' });
    try {
      await invoke('claude_login');
    } catch (failure) {
      set({ signIn: 'idle' });
      throw failure;
    }
    if (get().signIn !== 'opening') return;
    set({ signIn: 'waiting' });
    deadline = Date.now() + SIGN_IN_DEADLINE_MS;
    const poll = async () => {
      pollTimer = null;
      if (get().signIn !== 'waiting') return;
      try {
        get().apply(await invoke('claude_status', { refresh: true }));
      } catch {
        // A failed poll is only noticed through the deadline.
      }
      if (get().signIn !== 'waiting' || signedInWithSubscription(get().status)) return;
      if (Date.now() >= deadline) set({ signIn: 'timedOut' });
      else pollTimer = setTimeout(() => void poll(), SIGN_IN_POLL_MS);
    };
    pollTimer = setTimeout(() => void poll(), SIGN_IN_POLL_MS);
  },

  cancelSignIn() {
    stopPoll();
    set({ signIn: 'idle' });
  },
}));

let followed = false;

/** Hands every `claude://status` to the store; made once per window. */
export function followClaudeConnection(): void {
  if (followed) return;
  followed = true;
  subscribe<ClaudeStatus>(EVENTS.claudeStatus, (status) => useClaudeConnection.getState().apply(status));
}

export function keyHint(): string | null {
  try {
    return localStorage.getItem(KEY_HINT_STORAGE);
  } catch {
    return null;
  }
}

export function rememberKeyHint(key: string): void {
  try {
    localStorage.setItem(KEY_HINT_STORAGE, key.trim().slice(-4));
  } catch {
    // Only a display hint; nothing is lost without it.
  }
}

export function forgetKeyHint(): void {
  try {
    localStorage.removeItem(KEY_HINT_STORAGE);
  } catch {
    // As above.
  }
}

export type Tone = 'neutral' | 'danger' | 'success' | 'warning';

export interface ClaudeStatusText {
  tone: Tone;
  headline: string;
  detail: string;
  chip: string;
}

export function planType(status: ClaudeStatus): string {
  const type = status.auth?.subscriptionType?.trim() ?? '';
  return type ? type[0].toUpperCase() + type.slice(1) : '';
}

/** The status card's tone, headline and detail and the sidebar chip's text; the first case that fits wins. */
export function claudeStatusText(status: ClaudeStatus | null, loading: boolean, error: string | null): ClaudeStatusText {
  if (!status && loading)
    return { tone: 'neutral', headline: 'Checking…', detail: 'Looking for Claude Code on this PC.', chip: 'Checking Claude…' };
  if (!status)
    return {
      tone: 'danger',
      headline: 'Not connected',
      detail: error ?? "Orvo couldn't check the Claude connection.",
      chip: 'Not connected',
    };
  if (status.ready && status.usageSource === 'subscription') {
    const type = planType(status);
    return type
      ? { tone: 'success', headline: 'Connected', detail: `Claude ${type} subscription via Claude Code`, chip: `Claude · ${type}` }
      : { tone: 'success', headline: 'Connected', detail: 'Claude subscription via Claude Code', chip: 'Claude · Plan' };
  }
  if (status.ready && status.usageSource === 'api')
    return { tone: 'success', headline: 'Connected', detail: 'Anthropic API key via Claude Code', chip: 'Claude · API' };
  if (status.ready && status.usageSource === 'credits')
    return { tone: 'success', headline: 'Connected', detail: 'Orvo credits via Claude Code', chip: 'Claude · Credits' };
  return { tone: 'warning', headline: 'Not connected', detail: status.message || notReadyDetail(status), chip: 'Not connected' };
}

function notReadyDetail(status: ClaudeStatus): string {
  if (status.cli && !status.cli.installed) return "Claude Code isn't installed on this PC.";
  if (status.mode === 'none') return 'Choose how Orvo should connect to Claude.';
  if (status.mode === 'subscription')
    return status.auth?.loggedIn
      ? 'Claude Code is signed in with something other than a Claude subscription.'
      : 'Sign in to Claude Code with your Claude account.';
  if (status.mode === 'apiKey' && !status.apiKeyStored) return 'Add your Anthropic API key.';
  return "Claude isn't ready yet.";
}

/** Test hook. */
export function resetClaudeConnection(): void {
  stopPoll();
  ensuring = null;
  followed = false;
  deadline = 0;
  useClaudeConnection.setState({ status: null, loading: false, refreshing: false, error: null, signIn: 'idle' });
}
