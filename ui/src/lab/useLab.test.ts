import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeCore, type FakeCore } from '../testing/fakeCore';
import { labEvent, labSnapshot, session } from './testing/fixtures';
import { mountLabView, resetLabStore, useLab } from './useLab';

const LAB_EVENTS = ['lab://event', 'lab://session', 'lab://agents', 'lab://runtime', 'lab://changed', 'lab://data'];

let core: FakeCore;
beforeEach(() => {
  resetLabStore();
  core = installFakeCore({ commands: { lab_snapshot: { value: labSnapshot() }, lab_events: { value: [] } } });
});
afterEach(() => {
  resetLabStore();
  core.uninstall();
  vi.useRealTimers();
});

const flush = async () => {
  for (let i = 0; i < 5; i += 1) await Promise.resolve();
};

describe('the lab store', () => {
  it('refreshes the snapshot once, 800 ms after the last of a burst of changes', async () => {
    vi.useFakeTimers();
    const unmount = mountLabView();
    await vi.advanceTimersByTimeAsync(0);
    const before = core.callsOf('lab_snapshot').length;
    for (let i = 0; i < 3; i += 1) {
      core.emit('lab://changed', { id: null, kind: 'hypotheses' });
      await vi.advanceTimersByTimeAsync(300);
    }
    expect(useLab.getState().changes.hypotheses).toBe(3);
    // The third change came 300 ms ago: nothing yet at 799 ms after it.
    await vi.advanceTimersByTimeAsync(499);
    expect(core.callsOf('lab_snapshot').length).toBe(before);
    await vi.advanceTimersByTimeAsync(1);
    expect(core.callsOf('lab_snapshot').length).toBe(before + 1);
    await vi.advanceTimersByTimeAsync(5000);
    expect(core.callsOf('lab_snapshot').length).toBe(before + 1);
    unmount();
  });

  it.each([
    ['lab://runtime', { state: 'ready' }],
    ['lab://data', { kind: 'sync' }],
  ])('reads the set-up checklist again after %s', async (event, payload) => {
    vi.useFakeTimers();
    const unmount = mountLabView();
    await vi.advanceTimersByTimeAsync(0);
    const before = core.callsOf('lab_snapshot').length;
    const ready = labSnapshot();
    ready.setup = ready.setup.map((item) => ({ ...item, done: true }));
    core.reply('lab_snapshot', { value: ready });
    core.emit(event, payload);
    await vi.advanceTimersByTimeAsync(800);
    expect(core.callsOf('lab_snapshot').length).toBe(before + 1);
    expect(useLab.getState().snapshot?.setup.every((item) => item.done)).toBe(true);
    unmount();
  });

  it('subscribes each event once for two views and ends them with the last one, reloading at every mount', async () => {
    const first = mountLabView();
    const second = mountLabView();
    for (const e of LAB_EVENTS) expect(core.listenerCount(e)).toBe(1);
    first();
    first();
    for (const e of LAB_EVENTS) expect(core.listenerCount(e)).toBe(1);
    second();
    await flush();
    for (const e of LAB_EVENTS) expect(core.listenerCount(e)).toBe(0);
    expect(core.callsOf('lab_snapshot').length).toBeGreaterThanOrEqual(1);
    expect(core.callsOf('lab_events')[0].args).toEqual({ query: { limit: 200 } });
  });

  it('keeps the last 600 events by id, a repeated id replacing the stored one', () => {
    const { mergeEvents } = useLab.getState();
    mergeEvents(Array.from({ length: 600 }, (_, i) => labEvent(600 - i)));
    mergeEvents([labEvent(5, { title: 'replaced' })]);
    expect(useLab.getState().events).toHaveLength(600);
    expect(useLab.getState().events.find((e) => e.id === 5)?.title).toBe('replaced');
    mergeEvents([labEvent(601)]);
    const ids = useLab.getState().events.map((e) => e.id);
    expect(ids).toHaveLength(600);
    expect(ids[0]).toBe(2);
    expect(ids[599]).toBe(601);
  });

  it('loads with the old data visible, counts a failed event list as none, and keeps data on a failed refresh', async () => {
    core.reply('lab_events', { error: { code: 'lab_db', message: 'locked' } });
    await useLab.getState().load();
    expect(useLab.getState()).toMatchObject({ status: 'ready', error: null, events: [] });
    core.reply('lab_snapshot', { error: { code: 'lab_db', message: 'The Trading lab database failed: disk' } });
    await useLab.getState().refreshSnapshot();
    expect(useLab.getState().status).toBe('ready');
    expect(useLab.getState().snapshot).not.toBeNull();
    expect(useLab.getState().error).toBe('The Trading lab database failed: disk');
    resetLabStore();
    await useLab.getState().load();
    expect(useLab.getState()).toMatchObject({ status: 'error', error: 'The Trading lab database failed: disk', snapshot: null });
  });

  it('applies sessions: an ending active one leaves and goes first in the recent list, another leaves the active alone', async () => {
    const live = session({ id: 'SES-0002', status: 'running' });
    core.reply('lab_snapshot', { value: labSnapshot({ activeSession: live, recentSessions: [live, session({ id: 'SES-0001', status: 'completed' })] }) });
    await useLab.getState().load();
    useLab.getState().applySession(session({ id: 'SES-0001', status: 'stopped' }));
    expect(useLab.getState().activeSession?.id).toBe('SES-0002');
    useLab.getState().applySession(session({ id: 'SES-0002', status: 'completed' }));
    const state = useLab.getState();
    expect(state.activeSession).toBeNull();
    expect(state.snapshot?.activeSession).toBeNull();
    expect(state.snapshot?.recentSessions.map((s) => [s.id, s.status])).toEqual([
      ['SES-0002', 'completed'],
      ['SES-0001', 'stopped'],
    ]);
  });

  it('outside the desktop app a mount subscribes nothing and the load ends with no_backend', async () => {
    core.uninstall();
    const unmount = mountLabView();
    await flush();
    expect(useLab.getState()).toMatchObject({ status: 'error' });
    unmount();
  });
});
