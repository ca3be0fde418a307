import { afterEach, expect, it } from 'vitest';
import { pickFolder } from './shell';
import { installFakeCore, type FakeCore } from './testing/fakeCore';

let core: FakeCore | null = null;
afterEach(() => {
  core?.uninstall();
  core = null;
});

it('pickFolder needs the desktop app', async () => {
  await expect(pickFolder()).rejects.toMatchObject({ code: 'no_backend', message: 'Folder picking needs the Orvo desktop app.' });
});

it('pickFolder asks for one folder and gives its path, or null when cancelled', async () => {
  core = installFakeCore({ commands: { 'plugin:dialog|open': [{ value: '/home/ada/work' }, { value: ['/a', '/b'] }, { value: null }] } });
  await expect(pickFolder()).resolves.toBe('/home/ada/work');
  await expect(pickFolder('Choose the project folder', '/home/ada')).resolves.toBe('/a');
  await expect(pickFolder()).resolves.toBeNull();
  expect(core.callsOf('plugin:dialog|open').map((c) => c.args)).toEqual([
    { directory: true, multiple: false, title: 'Choose a folder' },
    { directory: true, multiple: false, title: 'Choose the project folder', defaultPath: '/home/ada' },
    { directory: true, multiple: false, title: 'Choose a folder' },
  ]);
});
