import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { resetToasts, useToasts } from '../stores/toasts';
import { installFakeCore, type FakeCore } from '../testing/fakeCore';
import { useUpdateNotifier } from './updateNotifier';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let core: FakeCore;
let container: HTMLDivElement;
let root: Root;

function Host() {
  useUpdateNotifier();
  return null;
}

beforeEach(() => {
  resetToasts();
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  core.uninstall();
});

const flush = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });

describe('useUpdateNotifier', () => {
  it('keeps one lasting update toast whose action installs', async () => {
    core = installFakeCore({ commands: { app_update_install: { error: { code: 'update_failed', message: 'The update couldn\'t be installed: bad signature' } } } });
    act(() => root.render(<Host />));
    act(() => core.emit('app://update-available', { version: '1.2.0' }));
    act(() => core.emit('app://update-available', { version: '1.3.0' }));
    const toasts = useToasts.getState().toasts;
    expect(toasts).toHaveLength(1);
    expect(toasts[0]).toMatchObject({ id: 'orvo-update', title: 'Orvo 1.3.0 is ready', description: 'Restart Orvo to get the new version.', durationMs: null });
    act(() => toasts[0].action!.onClick());
    await flush();
    expect(core.callsOf('app_update_install')).toHaveLength(1);
    const failure = useToasts.getState().toasts.find((t) => t.title === "Couldn't update");
    expect(failure?.description).toBe("The update couldn't be installed: bad signature");
  });

  it('offers no install that cannot work, and says what to do', () => {
    core = installFakeCore({ commands: {} });
    act(() => root.render(<Host />));
    const why =
      "Orvo is installed in /opt/orvo, and your account can't replace it there " +
      '(/opt: Permission denied). Install the update with the account that installed Orvo, or install Orvo again in ' +
      'a folder your account owns.';
    act(() => core.emit('app://update-available', { version: '1.3.0', installBlocked: why }));
    const toasts = useToasts.getState().toasts;
    expect(toasts).toHaveLength(1);
    expect(toasts[0]).toMatchObject({ id: 'orvo-update', title: 'Orvo 1.3.0 is available', description: why, durationMs: null });
    expect(toasts[0].action).toBeUndefined();
  });
});
