import { afterEach, describe, expect, it, vi } from 'vitest';
import { errorMessage, invoke, invokePlugin, IpcError, isDesktopApp, subscribe, toIpcError } from './ipc';
import { installFakeCore, type FakeCore } from './testing/fakeCore';

let core: FakeCore | null = null;
afterEach(() => {
  core?.uninstall();
  core = null;
});

describe('outside the desktop shell', () => {
  it('rejects every command with no_backend and the preview text, and subscriptions do nothing', async () => {
    expect(isDesktopApp()).toBe(false);
    for (const call of [() => invoke('settings_get'), () => invoke('claude_status', { refresh: false }), () => invokePlugin('plugin:window|show')]) {
      const failure = await call().catch((e: unknown) => e);
      expect(failure).toBeInstanceOf(IpcError);
      expect(failure).toMatchObject({ code: 'no_backend', message: 'Orvo backend is not available in this preview.' });
    }
    const handler = vi.fn();
    const off = subscribe('settings://changed', handler);
    expect(() => off()).not.toThrow();
    expect(handler).not.toHaveBeenCalled();
  });
});

describe('failures from the core', () => {
  it.each([
    ['a coded record keeps its code', { code: 'busy', message: 'Busy.' }, 'busy', 'Busy.'],
    ['a record without a text code', { code: 7, message: 'Odd.' }, 'error', 'Odd.'],
    ['a record whose message is not text', { message: 42 }, 'error', '42'],
    ['a plain-text rejection', 'Command nope not found', 'error', 'Command nope not found'],
    ['anything else', 17, 'error', 'Something went wrong.'],
    ['nothing at all', undefined, 'error', 'Something went wrong.'],
  ])('%s', async (_name, raw, code, message) => {
    core = installFakeCore({ commands: { app_info: { error: raw } } });
    const failure = await invoke('app_info').catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(IpcError);
    expect(failure).toMatchObject({ code, message });
    expect(errorMessage(raw)).toBe(message);
  });

  it('an error object gives its own message', () => {
    expect(errorMessage(new TypeError('bad input'))).toBe('bad input');
    expect(toIpcError(new IpcError('not_found', 'Gone.'))).toMatchObject({ code: 'not_found', message: 'Gone.' });
  });

  it('passes arguments through and resolves with the result', async () => {
    core = installFakeCore({ commands: { claude_status: (args) => ({ echoed: args }) } });
    await expect(invoke('claude_status', { refresh: true })).resolves.toEqual({ echoed: { refresh: true } });
  });
});

describe('subscribe', () => {
  it('hands the handler the payload only, until unsubscribed', async () => {
    core = installFakeCore();
    const seen: unknown[] = [];
    const off = subscribe('claude://status', (p) => seen.push(p));
    await Promise.resolve();
    core.emit('claude://status', { ready: true });
    off();
    core.emit('claude://status', { ready: false });
    expect(seen).toEqual([{ ready: true }]);
    expect(core.listenerCount('claude://status')).toBe(0);
  });

  it('removes a listener whose unsubscribe came before the registration finished', async () => {
    let release!: (off: () => void) => void;
    const removed = vi.fn();
    window.__ORVO__ = {
      label: 'main',
      invoke: () => Promise.resolve(null),
      listen: () => new Promise((resolve) => (release = resolve)),
    };
    try {
      const off = subscribe('x', () => {});
      off();
      release(removed);
      await vi.waitFor(() => expect(removed).toHaveBeenCalledTimes(1));
    } finally {
      delete window.__ORVO__;
    }
  });

  it('logs a registration that fails', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    window.__ORVO__ = { label: 'main', invoke: () => Promise.resolve(null), listen: () => Promise.reject('denied') };
    try {
      subscribe('lab://event', () => {});
      await vi.waitFor(() => expect(log).toHaveBeenCalledWith('[ipc] could not subscribe to lab://event:', 'denied'));
    } finally {
      delete window.__ORVO__;
    }
  });
});
