import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { resetToasts, useToasts } from '../stores/toasts';
import { installFakeCore, type FakeCore } from '../testing/fakeCore';
import { PREVIEW_MESSAGE, resetDevices, useDevices } from './useDevices';

const status = (controllers: string[], over: Record<string, unknown> = {}) => ({
  connected: null, controllers, enabled: true, message: null, name: 'Den', pairingCode: null, pairingExpiresAt: null, port: 47821,
  running: true, addresses: ['192.168.1.5:47821'], ...over,
});
const pc = (id: string, name = id) => ({ address: '192.168.1.20:47821', id, lastSeen: null, monitors: [], name, online: false, os: null, pairedAt: 'x' });

const settle = async () => {
  for (let i = 0; i < 8; i++) await Promise.resolve();
};
const toastTitles = () => useToasts.getState().toasts.map((t) => t.title);

let core: FakeCore | null = null;
beforeEach(() => {
  resetDevices();
  resetToasts();
});
afterEach(() => {
  core?.uninstall();
  core = null;
});

describe('the devices store', () => {
  it('outside the desktop app says so and calls nothing', () => {
    useDevices.getState().ensure();
    expect(useDevices.getState()).toMatchObject({ loaded: true, error: PREVIEW_MESSAGE });
  });

  it('follows the events once per window and loads once', async () => {
    core = installFakeCore({ commands: { devices_list: { value: [pc('a')] }, agent_status: { value: status([]) } } });
    useDevices.getState().ensure();
    useDevices.getState().ensure();
    await settle();
    useDevices.getState().ensure();
    expect(core.callsOf('devices_list')).toHaveLength(1);
    expect(core.listenerCount('devices://changed')).toBe(1);
    expect(core.listenerCount('agent://status')).toBe(1);
    expect(useDevices.getState()).toMatchObject({ loaded: true, error: null, devices: [{ id: 'a' }], agent: { name: 'Den' } });

    core.emit('devices://changed', [pc('b'), pc('c')]);
    expect(useDevices.getState().devices.map((d) => d.id)).toEqual(['b', 'c']);
  });

  it('keeps an event that came while a reload was on its way', async () => {
    core = installFakeCore();
    const list = core.defer('devices_list');
    const agent = core.defer('agent_status');
    useDevices.getState().ensure();
    await list.called;
    core.emit('devices://changed', [pc('new')]);
    core.emit('agent://status', status(['Laptop']));
    list.resolve([pc('old')]);
    agent.resolve(status([]));
    await useDevices.getState().reload();
    expect(useDevices.getState().devices.map((d) => d.id)).toEqual(['new']);
    expect(useDevices.getState().agent?.controllers).toEqual(['Laptop']);
  });

  it('keeps the failure of a reload as its message', async () => {
    core = installFakeCore({
      commands: { devices_list: { value: [] }, agent_status: { error: { code: 'not_ready', message: "Remote devices aren't available right now." } } },
    });
    await useDevices.getState().reload();
    expect(useDevices.getState()).toMatchObject({ loaded: true, error: "Remote devices aren't available right now." });
  });

  it('tells of a newly paired controller once, never for the first status seen', async () => {
    core = installFakeCore({ commands: { devices_list: { value: [] }, agent_status: { value: status(['Laptop']) } } });
    useDevices.getState().ensure();
    await settle();
    expect(toastTitles()).toEqual([]);
    core.emit('agent://status', status(['Laptop', 'Studio PC', 'Old PC']));
    core.emit('agent://status', status(['Laptop', 'Studio PC', 'Old PC'], { connected: 'Studio PC' }));
    core.emit('agent://status', status(['Laptop']));
    expect(toastTitles()).toEqual(['Studio PC can now control this PC']);
  });
});
