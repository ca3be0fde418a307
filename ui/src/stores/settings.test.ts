import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeCore, type FakeCore } from '../testing/fakeCore';
import { applySettingsChanged, deepMerge, DEFAULT_SETTINGS, resetSettingsStore, useSettings, withDefaults } from './settings';

let core: FakeCore | null = null;
beforeEach(() => resetSettingsStore());
afterEach(() => {
  core?.uninstall();
  core = null;
});

const settings = () => useSettings.getState().settings;
const stored = (name: string) => withDefaults({ profile: { name } });

describe('deep merge', () => {
  it('merges objects, replaces lists and lets null replace', () => {
    const base = { a: { b: 1, c: [1, 2], d: { e: 1 } }, f: 'x' };
    expect(deepMerge(base, { a: { c: [3], d: null }, g: 2 })).toEqual({ a: { b: 1, c: [3], d: null }, f: 'x', g: 2 });
    expect(base.a.c).toEqual([1, 2]);
  });
});

describe('load', () => {
  it('fills every key the core leaves out', async () => {
    core = installFakeCore({ commands: { settings_get: { value: { profile: { name: 'Ada' }, appearance: { theme: 'light' } } } } });
    await useSettings.getState().load();
    expect(useSettings.getState().loaded).toBe(true);
    expect(settings().profile.name).toBe('Ada');
    expect(settings().appearance).toEqual({ ...DEFAULT_SETTINGS.appearance, theme: 'light' });
    expect(settings().shortcuts).toEqual(DEFAULT_SETTINGS.shortcuts);
  });

  it('keeps the defaults when the core fails, and outside the shell', async () => {
    core = installFakeCore({ commands: { settings_get: { error: { code: 'io', message: 'disk' } } } });
    await useSettings.getState().load();
    expect(useSettings.getState()).toMatchObject({ loaded: true, settings: DEFAULT_SETTINGS });
    core.uninstall();
    core = null;
    resetSettingsStore();
    await useSettings.getState().load();
    expect(useSettings.getState()).toMatchObject({ loaded: true, settings: DEFAULT_SETTINGS });
  });
});

describe('update', () => {
  it('sends the whole record and shows the change at once', async () => {
    core = installFakeCore();
    const answer = core.defer('settings_set');
    const saving = useSettings.getState().update({ startup: { closeToTray: true } });
    expect(settings().startup.closeToTray).toBe(true);
    const args = await answer.called;
    expect(args.settings).toEqual(deepMerge(DEFAULT_SETTINGS, { startup: { closeToTray: true } }));
    answer.resolve({ ...(args.settings as object), profile: { name: 'Normalised' } });
    await saving;
    expect(settings().profile.name).toBe('Normalised');
  });

  it('two saves answered in reverse order leave the second', async () => {
    core = installFakeCore();
    const first = core.defer('settings_set');
    const second = core.defer('settings_set');
    const a = useSettings.getState().update({ profile: { name: 'First' } });
    const b = useSettings.getState().update({ profile: { name: 'Second' } });
    second.resolve(stored('Second'));
    await b;
    first.resolve(stored('First'));
    await a;
    expect(settings().profile.name).toBe('Second');
  });

  it('a failing save returns to the last confirmed record and passes the error on', async () => {
    core = installFakeCore({ commands: { settings_get: { value: stored('Loaded') } } });
    await useSettings.getState().load();
    core.reply('settings_set', { error: { code: 'io', message: 'Disk full.' } });
    const failure = await useSettings.getState().update({ profile: { name: 'Lost' } }).catch((e: unknown) => e);
    expect(failure).toMatchObject({ code: 'io', message: 'Disk full.' });
    expect(settings().profile.name).toBe('Loaded');
  });

  it('with nothing confirmed yet, a failing save returns to the record from before it', async () => {
    core = installFakeCore({ commands: { settings_set: { error: 'nope' } } });
    useSettings.setState({ settings: stored('Before') });
    await expect(useSettings.getState().update({ profile: { name: 'After' } })).rejects.toMatchObject({ code: 'error' });
    expect(settings().profile.name).toBe('Before');
  });

  it('a first save failing while a second is pending leaves the store untouched', async () => {
    core = installFakeCore();
    const first = core.defer('settings_set');
    const second = core.defer('settings_set');
    const a = useSettings.getState().update({ profile: { name: 'First' } });
    const b = useSettings.getState().update({ profile: { name: 'Second' } });
    first.reject({ code: 'io', message: 'x' });
    await expect(a).rejects.toMatchObject({ code: 'io' });
    expect(settings().profile.name).toBe('Second');
    second.resolve(stored('Second'));
    await b;
    expect(settings().profile.name).toBe('Second');
  });

  it('a change event during a save is not shown, but becomes the record to fall back to', async () => {
    core = installFakeCore();
    const save = core.defer('settings_set');
    const pending = useSettings.getState().update({ profile: { name: 'Mine' } });
    applySettingsChanged({ profile: { name: 'From elsewhere' } });
    expect(settings().profile.name).toBe('Mine');
    save.reject({ code: 'io', message: 'x' });
    await pending.catch(() => {});
    expect(settings().profile.name).toBe('From elsewhere');
    applySettingsChanged({ profile: { name: 'Later' } });
    expect(settings().profile.name).toBe('Later');
  });

  it('outside the shell only changes the window copy', async () => {
    await useSettings.getState().update({ appearance: { theme: 'light' } });
    expect(settings().appearance.theme).toBe('light');
  });
});
