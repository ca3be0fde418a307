import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { resetAppInfo } from '../settings/panelHelpers';
import { installFakeCore, type FakeCore } from '../testing/fakeCore';
import { RuntimeFolderBanner, UnwritableFolderBanner } from './HomePage';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;
let core: FakeCore | null = null;

beforeEach(() => {
  resetAppInfo();
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  core?.uninstall();
  core = null;
});

const MESSAGE =
  "The folder /home/ada/.local/share/app.orvo.desktop/conversations can't be written (Permission denied). Nothing " +
  'Orvo keeps there is saved until it can: make it writable, then restart Orvo.';

const REFUSED =
  "Files opened with Orvo and a second start of Orvo can't reach this window: /run/user/1000 is open to other " +
  'accounts (mode 0777), so Orvo won\'t use it: what it holds could be swapped or read by them. Make it private ' +
  '(chmod 700) and start Orvo again.';

const UNWRITABLE = { Banner: UnwritableFolderBanner, title: "Orvo can't save your changes" };
const RUNTIME = { Banner: RuntimeFolderBanner, title: "Files opened with Orvo can't reach it" };

it.each([
  ['a folder start-up could not write', UNWRITABLE, { unwritableFolder: { folder: '/home/ada/conversations', message: MESSAGE } }, MESSAGE],
  ['every folder writable', UNWRITABLE, { unwritableFolder: null }, null],
  ['a refused runtime folder', RUNTIME, { runtimeFolder: { folder: '/run/user/1000', message: REFUSED } }, REFUSED],
  ['a runtime folder in use', RUNTIME, { runtimeFolder: null }, null],
])('Home tells %s', async (_name, { Banner, title }, info, shown) => {
  core = installFakeCore({ commands: { app_info: { value: { version: '1', ...info } } } });
  await act(async () => root.render(<Banner />));
  await act(async () => {});
  const banner = container.querySelector('[role=alert]');
  if (shown === null) expect(banner).toBeNull();
  else {
    expect(banner?.textContent).toContain(title);
    expect(banner?.textContent).toContain(shown);
  }
});
