import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeCore, type FakeCore } from '../testing/fakeCore';
import { sampleAutomation, sampleLog } from './testing/fixtures';
import { resetAutomations, useAutomations } from './useAutomations';

let core: FakeCore;
const store = () => useAutomations.getState();

beforeEach(() => {
  resetAutomations();
  core = installFakeCore({
    commands: { automations_list: { value: [sampleAutomation('a1'), sampleAutomation('a2', { enabled: false })] } },
  });
});
afterEach(() => core.uninstall());

describe('optimistic changes', () => {
  it('show a new enabled flag at once, take the stored record, and restore the list when refused', async () => {
    await store().load();
    const held = core.defer('automation_set_enabled');
    const turning = store().setEnabled('a2', true);
    expect(store().automations.find((a) => a.id === 'a2')?.enabled).toBe(true);
    held.resolve(sampleAutomation('a2', { enabled: true, nextRun: '2026-03-02T07:00:00Z' }));
    await turning;
    expect(store().automations.find((a) => a.id === 'a2')?.nextRun).toBe('2026-03-02T07:00:00Z');

    core.reply('automation_set_enabled', { error: { code: 'io', message: 'The disk is full.' } });
    const before = store().automations;
    await expect(store().setEnabled('a1', false)).rejects.toMatchObject({ message: 'The disk is full.' });
    expect(store().automations).toEqual(before);
  });

  it('take a deleted automation out at once and put it back when the delete fails', async () => {
    await store().load();
    const held = core.defer('automation_delete');
    const removing = store().remove('a1');
    expect(store().automations.map((a) => a.id)).toEqual(['a2']);
    held.reject({ code: 'io', message: 'Locked.' });
    await expect(removing).rejects.toMatchObject({ message: 'Locked.' });
    expect(store().automations.map((a) => a.id)).toEqual(['a1', 'a2']);
  });
});

describe('saving and running', () => {
  it('creates a record without an id, updates one with an id, and patches the list by id', async () => {
    await store().load();
    core.reply('automation_create', (args) => ({ ...(args.automation as object), id: 'a3' }));
    core.reply('automation_update', { echoArg: 'automation' });
    await store().save(sampleAutomation('', { name: 'New' }));
    await store().save(sampleAutomation('a1', { name: 'Renamed' }));
    expect(core.callsOf('automation_create')).toHaveLength(1);
    expect(core.callsOf('automation_update')).toHaveLength(1);
    expect(store().automations.map((a) => [a.id, a.name])).toEqual([
      ['a1', 'Renamed'],
      ['a2', 'Automation a2'],
      ['a3', 'New'],
    ]);
  });

  it('keeps a run that reports an error as the last run, not as a failed call', async () => {
    await store().load();
    const run = { at: '2026-03-01T09:00:00Z', status: 'error' as const, message: 'No network.', durationMs: 12 };
    core.reply('automation_run_now', { value: run });
    await expect(store().runNow('a1')).resolves.toEqual(run);
    expect(store().automations[0].lastRun).toEqual(run);
  });
});

describe('events', () => {
  it('replace the list on a change and keep the log to the newest hundred, each entry once', async () => {
    core.reply('automation_logs', { value: [sampleLog('l1', '2026-03-01T08:00:00Z'), sampleLog('l2', '2026-03-01T09:00:00Z')] });
    await store().loadLogs();
    expect(core.callsOf('automation_logs')[0].args).toEqual({ limit: 100 });
    expect(store().logs.map((l) => l.id)).toEqual(['l2', 'l1']);

    core.emit('automations://changed', [sampleAutomation('only')]);
    expect(store().automations.map((a) => a.id)).toEqual(['only']);
    expect(store().status).toBe('ready');

    core.emit('automation://log', sampleLog('l2', '2026-03-01T09:00:00Z'));
    expect(store().logs).toHaveLength(2);
    for (let i = 3; i <= 101; i++) core.emit('automation://log', sampleLog(`l${i}`, `2026-03-02T00:00:${String(i % 60).padStart(2, '0')}Z`));
    expect(store().logs).toHaveLength(100);
    expect(store().logs[0].id).toBe('l101');
    expect(store().logs.some((l) => l.id === 'l1')).toBe(false);
  });

  it('a failed load keeps its message and the next load tries again', async () => {
    core.reply('automations_list', [{ error: { code: 'io', message: 'Unreadable.' } }, { value: [] }]);
    await store().load();
    expect(store()).toMatchObject({ status: 'error', error: 'Unreadable.' });
    await store().load();
    expect(core.callsOf('automations_list')).toHaveLength(2);
    expect(store().status).toBe('ready');
  });
});
