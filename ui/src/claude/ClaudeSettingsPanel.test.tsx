import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetSettingsStore } from '../stores/settings';
import { resetToasts, useToasts } from '../stores/toasts';
import { fakeClaudeCommands, installFakeCore, type FakeCore } from '../testing/fakeCore';
import { ClaudeSettingsPanel } from './ClaudeSettingsPanel';
import { KEY_HINT_STORAGE, resetClaudeConnection, SIGN_IN_POLL_MS } from './connection';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let core: FakeCore | null = null;
let container: HTMLDivElement;
let root: Root;

beforeEach(() => {
  resetSettingsStore();
  resetToasts();
  resetClaudeConnection();
  localStorage.clear();
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  core?.uninstall();
  core = null;
  vi.useRealTimers();
});

const flush = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });

async function mount(initial: Record<string, unknown> = {}) {
  core = installFakeCore({ commands: { ...fakeClaudeCommands(initial), settings_set: { echoArg: 'settings' } } });
  act(() => root.render(<ClaudeSettingsPanel />));
  await flush();
}

const text = () => container.textContent ?? '';
// The last one: a dialog's button comes after the card that opened it.
const button = (label: string) => {
  const found = [...document.body.querySelectorAll('button')].filter((b) => b.textContent?.trim() === label).pop();
  if (!found) throw new Error(`no button "${label}" in: ${document.body.textContent}`);
  return found;
};
const click = async (label: string) => {
  act(() => button(label).click());
  await flush();
};
const card = (title: string) => container.querySelector(`section[aria-label="${title}"]`)!;
const toastTitles = () => useToasts.getState().toasts.map((t) => t.title);

describe('ClaudeSettingsPanel', () => {
  it('shows the status and switches from no connection without asking', async () => {
    await mount();
    expect(text()).toContain('Not connected');
    expect(text()).toContain('Nothing is being billed');
    expect(text()).toContain('Version 2.1.348');
    await click('Use API key');
    expect(core!.callsOf('claude_set_mode')).toEqual([]);
    await click('Use subscription');
    expect(core!.callsOf('claude_set_mode')).toEqual([{ cmd: 'claude_set_mode', args: { mode: 'subscription' } }]);
    expect(card('Claude subscription').textContent).toContain('In use');
    expect(toastTitles()).toContain('Now using your Claude subscription');
  });

  it('says when the connection was last checked in the settings screens\' relative words', async () => {
    await mount({ checkedAt: new Date(Date.now() - 5 * 60_000).toISOString() });
    expect(text()).toContain('Last checked5 minutes ago');
    act(() => root.unmount());
    root = createRoot(container);
    resetClaudeConnection();
    await mount({ checkedAt: new Date(Date.now() - 3_000).toISOString() });
    expect(text()).toContain('Last checkedJust now');
  });

  it('switches to credits at once from no connection', async () => {
    await mount();
    await click('Use credits');
    expect(core!.callsOf('claude_set_mode')).toEqual([{ cmd: 'claude_set_mode', args: { mode: 'credits' } }]);
    expect(toastTitles()).toContain('Now using Orvo credits');
  });

  it('asks before switching away from a connection in use', async () => {
    await mount({ mode: 'credits' });
    await click('Use subscription');
    expect(document.body.textContent).toContain('Switch to your Claude subscription?');
    expect(document.body.textContent).toContain("New requests will use your Claude plan's included usage.");
    expect(core!.callsOf('claude_set_mode')).toHaveLength(0);
    await click('Use subscription');
    expect(core!.callsOf('claude_set_mode')).toEqual([{ cmd: 'claude_set_mode', args: { mode: 'subscription' } }]);
  });

  it('installs Claude Code before setting the mode when it is missing', async () => {
    await mount({ cli: { installed: false, path: null, version: null } });
    expect(text()).toContain("Claude Code isn't installed");
    await click('Use subscription');
    const order = core!.calls.map((c) => c.cmd).filter((c) => c === 'claude_install' || c === 'claude_set_mode');
    expect(order).toEqual(['claude_install', 'claude_set_mode']);
  });

  it('runs a sign-in to its end and offers to use the subscription', async () => {
    vi.useFakeTimers();
    await mount();
    await click('Sign in with Claude');
    expect(core!.callsOf('claude_login')).toHaveLength(1);
    expect(card('Claude subscription').textContent).toContain('Finish signing in');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(SIGN_IN_POLL_MS);
    });
    await flush();
    expect(card('Claude subscription').textContent).toContain('Signed in as me@example.com · Claude Max');
    const signedIn = useToasts.getState().toasts.find((t) => t.title === 'Signed in to Claude');
    expect(signedIn?.description).toBe('Choose “Use my subscription” to connect Orvo.');
    act(() => signedIn!.action!.onClick());
    await flush();
    expect(core!.callsOf('claude_set_mode')).toEqual([{ cmd: 'claude_set_mode', args: { mode: 'subscription' } }]);
  });

  it('saves an API key with its hint and removes it after asking', async () => {
    await mount();
    expect(button('Use API key').disabled).toBe(true);
    const input = card('Anthropic API key').querySelector('input')!;
    const type = (value: string) => {
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
      act(() => {
        setter.call(input, value);
        input.dispatchEvent(new Event('input', { bubbles: true }));
      });
    };
    type('wrong-key');
    await click('Save');
    expect(card('Anthropic API key').textContent).toContain('Anthropic API keys start with sk-ant-');
    expect(core!.callsOf('claude_save_api_key')).toHaveLength(0);

    type('  sk-ant-api03-xyz9876 ');
    await click('Save');
    expect(core!.callsOf('claude_save_api_key')).toEqual([{ cmd: 'claude_save_api_key', args: { key: 'sk-ant-api03-xyz9876' } }]);
    expect(localStorage.getItem(KEY_HINT_STORAGE)).toBe('9876');
    expect(card('Anthropic API key').textContent).toContain('sk-ant-…9876');
    expect(toastTitles()).toContain('API key saved');

    await click('Remove');
    expect(document.body.textContent).toContain('Remove your API key?');
    await click('Remove');
    expect(core!.callsOf('claude_remove_api_key')).toHaveLength(1);
    expect(localStorage.getItem(KEY_HINT_STORAGE)).toBeNull();
    expect(toastTitles()).toContain('API key removed');
  });

  it('shows a failed switch with its message', async () => {
    await mount();
    core!.reply('claude_set_mode', { error: { code: 'not_installed', message: 'Claude Code is not installed.' } });
    await click('Use subscription');
    const failed = useToasts.getState().toasts.find((t) => t.title === "Couldn't switch the connection");
    expect(failed?.description).toBe('Claude Code is not installed.');
  });
});
