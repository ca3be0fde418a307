import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { claudeChipText } from './claudeStatus';
import { fakeClaudeCommands, installFakeCore, type FakeCore } from '../testing/fakeCore';
import type { ClaudeStatus } from '../chat/types';
import {
  claudeStatusText,
  followClaudeConnection,
  KEY_HINT_STORAGE,
  resetClaudeConnection,
  rememberKeyHint,
  SIGN_IN_DEADLINE_MS,
  SIGN_IN_POLL_MS,
  useClaudeConnection,
} from './connection';

let core: FakeCore | null = null;

beforeEach(() => {
  resetClaudeConnection();
  localStorage.clear();
});

afterEach(() => {
  resetClaudeConnection();
  core?.uninstall();
  core = null;
  vi.useRealTimers();
});

const base: ClaudeStatus = {
  cli: { installed: true, version: '2.1.348' },
  auth: { loggedIn: false, method: 'none', subscriptionType: null, account: null },
  apiKeyStored: false,
  mode: 'none',
  usageSource: 'none',
  ready: false,
  message: null,
  checkedAt: '2026-01-02T03:04:05.678Z',
};
const signedIn = { loggedIn: true, method: 'subscription', subscriptionType: 'max', account: 'me@example.com' };

describe('claudeStatusText', () => {
  it.each([
    ['checking', null, true, null, ['neutral', 'Checking…', 'Looking for Claude Code on this PC.', 'Checking Claude…']],
    ['failed check', null, false, 'Boom.', ['danger', 'Not connected', 'Boom.', 'Not connected']],
    ['no status, no error', null, false, null, ['danger', 'Not connected', "Orvo couldn't check the Claude connection.", 'Not connected']],
    ['plan', { ...base, ready: true, usageSource: 'subscription', auth: { ...signedIn, subscriptionType: ' pro ' } }, false, null,
      ['success', 'Connected', 'Claude Pro subscription via Claude Code', 'Claude · Pro']],
    ['no plan type', { ...base, ready: true, usageSource: 'subscription', auth: { ...signedIn, subscriptionType: null } }, false, null,
      ['success', 'Connected', 'Claude subscription via Claude Code', 'Claude · Plan']],
    ['api', { ...base, ready: true, usageSource: 'api' }, false, null, ['success', 'Connected', 'Anthropic API key via Claude Code', 'Claude · API']],
    ['the core message first', { ...base, message: 'Claude Code is not signed in — click Sign in.' }, false, null,
      ['warning', 'Not connected', 'Claude Code is not signed in — click Sign in.', 'Not connected']],
    ['not installed', { ...base, cli: { installed: false } }, false, null, ['warning', 'Not connected', "Claude Code isn't installed on this PC.", 'Not connected']],
    ['mode none', base, false, null, ['warning', 'Not connected', 'Choose how Orvo should connect to Claude.', 'Not connected']],
    ['signed in another way', { ...base, mode: 'subscription', auth: { loggedIn: true, method: 'apiKey' } }, false, null,
      ['warning', 'Not connected', 'Claude Code is signed in with something other than a Claude subscription.', 'Not connected']],
    ['api mode without a key', { ...base, mode: 'apiKey' }, false, null, ['warning', 'Not connected', 'Add your Anthropic API key.', 'Not connected']],
  ] as const)('%s', (_name, status, loading, error, [tone, headline, detail, chip]) => {
    expect(claudeStatusText(status as ClaudeStatus | null, loading, error)).toEqual({ tone, headline, detail, chip });
  });

  it('shows a sign-in in progress on the chip', () => {
    expect(claudeChipText(base, false, true)).toEqual({
      tone: 'neutral',
      chip: 'Signing in…',
      tooltip: 'Finish signing in to Claude in your browser',
    });
  });
});

describe('useClaudeConnection', () => {
  it('says so outside the desktop app', async () => {
    await useClaudeConnection.getState().ensure();
    expect(useClaudeConnection.getState().error).toBe("The Orvo backend isn't available in this preview.");
    expect(await useClaudeConnection.getState().refresh()).toBeNull();
  });

  it('asks for the cached status once and forgets the key hint when no key is stored', async () => {
    core = installFakeCore({ commands: fakeClaudeCommands() });
    rememberKeyHint('sk-ant-abcd1234');
    await Promise.all([useClaudeConnection.getState().ensure(), useClaudeConnection.getState().ensure()]);
    expect(core.callsOf('claude_status')).toEqual([{ cmd: 'claude_status', args: { refresh: false } }]);
    expect(useClaudeConnection.getState().status?.mode).toBe('none');
    expect(localStorage.getItem(KEY_HINT_STORAGE)).toBeNull();
  });

  it('polls during a sign-in and stops at the subscription login', async () => {
    vi.useFakeTimers();
    core = installFakeCore({ commands: fakeClaudeCommands() });
    await useClaudeConnection.getState().startSignIn();
    expect(useClaudeConnection.getState().signIn).toBe('waiting');
    expect(core.callsOf('claude_status')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(SIGN_IN_POLL_MS);
    expect(core.callsOf('claude_status')).toEqual([{ cmd: 'claude_status', args: { refresh: true } }]);
    expect(useClaudeConnection.getState().signIn).toBe('idle');
    await vi.advanceTimersByTimeAsync(SIGN_IN_POLL_MS * 3);
    expect(core.callsOf('claude_status')).toHaveLength(1);
  });

  it('ends the waiting when the status event brings the login', async () => {
    vi.useFakeTimers();
    core = installFakeCore({ commands: { claude_login: { value: null }, claude_status: { value: base } } });
    followClaudeConnection();
    await useClaudeConnection.getState().startSignIn();
    core.emit('claude://status', { ...base, auth: signedIn });
    expect(useClaudeConnection.getState().signIn).toBe('idle');
    await vi.advanceTimersByTimeAsync(SIGN_IN_POLL_MS * 2);
    expect(core.callsOf('claude_status')).toHaveLength(0);
  });

  it('times out after two minutes without a login, ignoring failed polls', async () => {
    vi.useFakeTimers();
    core = installFakeCore({
      commands: { claude_login: { value: null }, claude_status: [{ error: { code: 'x', message: 'down' } }, { value: base }] },
    });
    await useClaudeConnection.getState().startSignIn();
    await vi.advanceTimersByTimeAsync(SIGN_IN_DEADLINE_MS - SIGN_IN_POLL_MS);
    expect(useClaudeConnection.getState().signIn).toBe('waiting');
    await vi.advanceTimersByTimeAsync(SIGN_IN_POLL_MS * 2);
    expect(useClaudeConnection.getState().signIn).toBe('timedOut');
    const polls = core.callsOf('claude_status').length;
    await vi.advanceTimersByTimeAsync(SIGN_IN_POLL_MS * 3);
    expect(core.callsOf('claude_status')).toHaveLength(polls);
  });

  it('goes back to idle when the sign-in window cannot open', async () => {
    core = installFakeCore({ commands: { claude_login: { error: { code: 'cli_failed', message: 'No terminal.' } } } });
    await expect(useClaudeConnection.getState().startSignIn()).rejects.toMatchObject({ message: 'No terminal.' });
    expect(useClaudeConnection.getState().signIn).toBe('idle');
  });
});
