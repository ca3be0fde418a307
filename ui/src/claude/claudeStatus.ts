// The chat's view of the Claude Code connection. Only the latest load's answer is written.
import { create } from 'zustand';
import { errorMessage, EVENTS, invoke, isDesktopApp, NO_BACKEND_MESSAGE, subscribe } from '../ipc';
import type { ClaudeStatus } from '../chat/types';

interface ClaudeStatusState {
  status: ClaudeStatus | null;
  loading: boolean;
  error: string | null;
  load: (force?: boolean) => Promise<ClaudeStatus | null>;
  ensureLoaded: () => void;
  isReady: () => Promise<boolean | null>;
  knownReady: () => boolean | null;
}

let inFlight: Promise<ClaudeStatus | null> | null = null;
let loadSeq = 0;

export const useClaudeStatus = create<ClaudeStatusState>()((set, get) => ({
  status: null,
  loading: false,
  error: null,

  load(force = false) {
    if (!isDesktopApp()) {
      set({ error: NO_BACKEND_MESSAGE, loading: false });
      return Promise.resolve(null);
    }
    if (inFlight && !force) return inFlight;
    const seq = ++loadSeq;
    set({ loading: true });
    const run = (async () => {
      try {
        const status = await invoke('claude_status', { refresh: force });
        if (seq === loadSeq) set({ status, loading: false, error: null });
        return status;
      } catch (failure) {
        if (seq === loadSeq) set({ loading: false, error: errorMessage(failure) });
        return null;
      } finally {
        if (seq === loadSeq) inFlight = null;
      }
    })();
    inFlight = run;
    return run;
  },

  ensureLoaded() {
    if (get().status === null && inFlight === null) void get().load(false);
  },

  async isReady() {
    if (!isDesktopApp()) return null;
    if (get().status?.ready) return true;
    const status = await get().load(get().status !== null);
    return status?.ready ?? get().status?.ready ?? false;
  },

  knownReady() {
    return get().status?.ready ?? null;
  },
}));

let followed = false;

export function followClaudeStatus(): void {
  if (followed) return;
  followed = true;
  subscribe<ClaudeStatus>(EVENTS.claudeStatus, (status) => {
    useClaudeStatus.setState({ status, error: null });
  });
}

function capitalised(text: string): string {
  const trimmed = text.trim();
  return trimmed ? trimmed[0].toUpperCase() + trimmed.slice(1) : '';
}

/** Why Claude cannot reply, in the words the chat toasts and the home status line use. */
export function claudeStatusLine(status: ClaudeStatus | null, error: string | null, options: { coreMessage?: boolean } = {}): string {
  if (!status) return error ? 'Claude status is unavailable right now.' : 'Checking your Claude connection…';
  if (status.message && options.coreMessage !== false) return status.message;
  if (status.cli && !status.cli.installed && status.mode !== 'apiKey') return "Claude Code isn't installed yet.";
  if (status.mode === 'none') return 'Choose how Orvo connects to Claude.';
  if (status.mode === 'subscription' && !status.auth?.loggedIn) return "You're not signed in to Claude Code.";
  if (status.mode === 'apiKey' && !status.apiKeyStored) return 'Add your Anthropic API key.';
  return "Claude isn't connected.";
}

/** How a ready connection bills, for the home status line; empty when it says nothing. */
export function billingDescription(status: ClaudeStatus): string {
  if (status.usageSource === 'subscription') {
    const type = capitalised(status.auth?.subscriptionType ?? '');
    return type ? `Claude ${type} via Claude Code` : 'Claude subscription via Claude Code';
  }
  if (status.usageSource === 'api') return 'Anthropic API · billed per token';
  return '';
}

export type StatusTone = 'neutral' | 'danger' | 'success' | 'warning';

/** The sidebar chip's tone and text for the connection; a sign-in in progress shows as such, with a tooltip. */
export function claudeChipText(
  status: ClaudeStatus | null,
  loading: boolean,
  signingIn = false,
): { tone: StatusTone; chip: string; tooltip?: string } {
  if (signingIn) return { tone: 'neutral', chip: 'Signing in…', tooltip: 'Finish signing in to Claude in your browser' };
  if (!status && loading) return { tone: 'neutral', chip: 'Checking Claude…' };
  if (!status) return { tone: 'danger', chip: 'Not connected' };
  if (status.ready && status.usageSource === 'subscription') {
    const type = capitalised(status.auth?.subscriptionType ?? '');
    return { tone: 'success', chip: type ? `Claude · ${type}` : 'Claude · Plan' };
  }
  if (status.ready && status.usageSource === 'api') return { tone: 'success', chip: 'Claude · API' };
  if (status.ready && status.usageSource === 'credits') return { tone: 'success', chip: 'Claude · Credits' };
  return { tone: 'warning', chip: 'Not connected' };
}

/** Test hook. */
export function resetClaudeStatus(): void {
  inFlight = null;
  loadSeq = 0;
  followed = false;
  useClaudeStatus.setState({ status: null, loading: false, error: null });
}
