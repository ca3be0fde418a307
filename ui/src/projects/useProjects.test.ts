import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetToasts, useToasts } from '../stores/toasts';
import { installFakeCore, type FakeCore } from '../testing/fakeCore';
import type { Project } from './projectModel';
import { resetProjects, useProjects } from './useProjects';
import { sampleProject as project } from './testing/fixtures';

let core: FakeCore;

const store = () => useProjects.getState();
const local = (id: string) => store().projects.find((p) => p.id === id)!;
const sent = () => core.callsOf('project_update').map((c) => c.args.project as Project);
const flushPromises = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  resetProjects();
  resetToasts();
  core = installFakeCore({ commands: { projects_list: { value: [project('p1'), project('p2')] } } });
});
afterEach(() => {
  core.uninstall();
  vi.useRealTimers();
});

describe('the save queue', () => {
  it('sends two edits made during a save in flight as exactly one further update holding both', async () => {
    await store().load();
    const first = core.defer('project_update');
    store().update('p1', (p) => ({ ...p, name: 'Renamed' }));
    await first.called;
    expect(store().saveState.p1).toBe('saving');

    store().update('p1', (p) => ({ ...p, status: 'paused' }));
    store().update('p1', (p) => ({ ...p, folder: '/home/ada/work' }));
    expect(sent()).toHaveLength(1);
    expect(store().saveState.p1).toBe('pending');

    const second = core.defer('project_update');
    // The first answer belongs to an older version: it must not undo the two newer edits.
    first.resolve({ ...sent()[0], updatedAt: '2026-03-02T00:00:00.000Z' });
    await second.called;
    expect(sent()).toHaveLength(2);
    expect(sent()[1]).toMatchObject({ name: 'Renamed', status: 'paused', folder: '/home/ada/work' });
    expect(local('p1')).toMatchObject({ status: 'paused', folder: '/home/ada/work' });

    second.resolve({ ...sent()[1], updatedAt: '2026-03-03T00:00:00.000Z' });
    await flushPromises();
    expect(sent()).toHaveLength(2);
    expect(local('p1').updatedAt).toBe('2026-03-03T00:00:00.000Z');
    expect(store().saveState.p1).toBe('saved');
    await vi.advanceTimersByTimeAsync(1800);
    expect(store().saveState.p1).toBe('idle');
  });

  it('saves typing once, 600 ms after the last keystroke, and at once when flushed on leaving', async () => {
    core.reply('project_update', { echoArg: 'project' });
    await store().load();
    for (const text of ['D', 'Dr', 'Dra', 'Draft']) {
      store().update('p1', (p) => ({ ...p, notes: text }), { debounceMs: 600 });
      await vi.advanceTimersByTimeAsync(400);
    }
    expect(sent()).toEqual([]);
    await vi.advanceTimersByTimeAsync(199);
    expect(sent()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent().map((p) => p.notes)).toEqual(['Draft']);

    store().update('p1', (p) => ({ ...p, notes: 'Draft 2' }), { debounceMs: 600 });
    store().flush('p1');
    await flushPromises();
    expect(sent().map((p) => p.notes)).toEqual(['Draft', 'Draft 2']);
    await vi.advanceTimersByTimeAsync(1000);
    expect(sent()).toHaveLength(2);
  });

  it('after a failed save shows the error, reads the stored record back and drops the local edit', async () => {
    await store().load();
    core.reply('project_update', { error: { code: 'io', message: 'The disk is full.' } });
    core.reply('project_get', { value: project('p1', { name: 'Stored name' }) });
    store().update('p1', (p) => ({ ...p, name: 'Unsaved name' }));
    await flushPromises();
    await flushPromises();
    expect(store().saveState.p1).toBe('error');
    expect(useToasts.getState().toasts.map((t) => [t.title, t.description])).toEqual([["Couldn't save project", 'The disk is full.']]);
    expect(core.callsOf('project_get').map((c) => c.args)).toEqual([{ id: 'p1' }]);
    expect(local('p1').name).toBe('Stored name');
  });

  it('saves different projects independently', async () => {
    await store().load();
    const one = core.defer('project_update');
    const two = core.defer('project_update');
    store().update('p1', (p) => ({ ...p, name: 'One' }));
    store().update('p2', (p) => ({ ...p, name: 'Two' }));
    await Promise.all([one.called, two.called]);
    expect(sent().map((p) => p.id)).toEqual(['p1', 'p2']);
  });
});

describe('lists from the core', () => {
  it('keep the local copy of a project with edits on their way and take the others from the event', async () => {
    await store().load();
    core.defer('project_update');
    store().update('p1', (p) => ({ ...p, name: 'Mine' }));
    core.emit('projects://changed', [project('p1', { name: 'Theirs' }), project('p2', { name: 'New name' }), project('p3')]);
    expect(store().projects.map((p) => p.name)).toEqual(['Mine', 'New name', 'Project p3']);
    expect(store().status).toBe('ready');
  });

  it('load once unless forced, keep what is shown on failure, and take a created project once', async () => {
    await store().load();
    await store().load();
    expect(core.callsOf('projects_list')).toHaveLength(1);
    core.reply('projects_list', { error: { code: 'io', message: 'Unreadable.' } });
    await store().load(true);
    expect([store().status, store().error, store().projects.length]).toEqual(['error', 'Unreadable.', 2]);

    core.reply('project_create', { value: project('p9') });
    core.emit('projects://changed', [project('p1'), project('p2'), project('p9')]);
    await store().create({ name: 'Project p9', glyph: null, color: '#9d6bff', description: null, folder: null });
    expect(store().projects.map((p) => p.id)).toEqual(['p1', 'p2', 'p9']);
  });

  it('puts a project back when its deletion fails', async () => {
    await store().load();
    core.reply('project_delete', { error: { code: 'io', message: 'Locked.' } });
    await expect(store().remove('p1')).rejects.toMatchObject({ message: 'Locked.' });
    expect(store().projects.map((p) => p.id)).toEqual(['p1', 'p2']);
  });
});
