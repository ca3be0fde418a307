import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { resetAppInfo } from '../settings/panelHelpers';
import { installFakeCore, type FakeCore } from '../testing/fakeCore';
import { UnwritableFolderBanner } from './HomePage';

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

it.each([
  ['a folder start-up could not write', { folder: '/home/ada/conversations', message: MESSAGE }, MESSAGE],
  ['every folder writable', null, null],
])('Home tells %s', async (_name, unwritableFolder, shown) => {
  core = installFakeCore({ commands: { app_info: { value: { version: '1', unwritableFolder } } } });
  await act(async () => root.render(<UnwritableFolderBanner />));
  await act(async () => {});
  const banner = container.querySelector('[role=alert]');
  if (shown === null) expect(banner).toBeNull();
  else {
    expect(banner?.textContent).toContain("Orvo can't save your changes");
    expect(banner?.textContent).toContain(shown);
  }
});
