import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { CommandResult } from '../commands';
import { installFakeCore, type FakeCore } from '../testing/fakeCore';
import { mount, settle, unmountAll } from '../chat/testing/render';
import { App } from './App';

type AppInfo = CommandResult<'app_info'>;

let core: FakeCore;
let introShown: boolean[];

// At start the window is hidden, and a hidden page is given no animation frames.
beforeEach(() => {
  Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
  introShown = [];
});

afterEach(() => {
  unmountAll();
  core.uninstall();
  delete (document as { visibilityState?: unknown }).visibilityState;
});

function start(coreInfo: Partial<AppInfo>) {
  core = installFakeCore({
    commands: {
      app_info: { value: coreInfo },
      wake_set_suspended: { value: null },
      'plugin:window|show': () => {
        introShown.push(document.querySelector('.intro') !== null);
        return null;
      },
    },
  });
}

describe('the main window at start', () => {
  it.each<[string, (() => Promise<AppInfo>) | undefined, number, number]>([
    ['shown on the answer asked before the chunk loaded', () => Promise.resolve({ startHidden: false } as AppInfo), 1, 0],
    ['kept hidden when the program started hidden', () => Promise.resolve({ startHidden: true } as AppInfo), 0, 0],
    ['shown when that answer failed', () => Promise.reject(new Error('down')), 1, 0],
    ['shown on an answer asked by itself without one', undefined, 1, 1],
  ])('is %s', async (_, startInfo, shows, asked) => {
    start({ startHidden: false });
    const info = startInfo?.();
    info?.catch(() => {});
    mount(<App startInfo={info} />);
    await settle(10);
    expect(introShown).toHaveLength(shows);
    expect(introShown.every(Boolean)).toBe(true);
    expect(core.callsOf('app_info')).toHaveLength(asked);
  });
});
