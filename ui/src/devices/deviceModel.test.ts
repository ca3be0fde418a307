import { describe, expect, it } from 'vitest';
import {
  agentStatusLine,
  codeDigits,
  countdownLabel,
  deviceStatusLine,
  monitorLayout,
  pairingRemainingMs,
  readAgentStatus,
  sanitizeMonitors,
  screenshotSource,
  shownAddress,
  stopShortcutLabel,
  systemLabel,
} from './deviceModel';
import type { AgentStatus, PairedDevice } from './types';

const screen = (over: Record<string, unknown> = {}) => ({ index: 0, name: 'DELL', x: 0, y: 0, width: 1920, height: 1080, scaleFactor: 1, primary: true, ...over });

describe('monitors from another PC', () => {
  it('keeps 16 of 20 valid monitors', () => {
    const twenty = Array.from({ length: 20 }, (_, i) => screen({ index: i, x: i * 1920 }));
    const kept = sanitizeMonitors(twenty);
    expect(kept).toHaveLength(16);
    expect(kept.map((m) => m.index)).toEqual([...Array(16).keys()]);
  });

  it.each([
    ['a width of 0', [screen({ index: 0 }), screen({ index: 1, width: 0 })], [0]],
    ['a height above 100,000', [screen({ index: 0 }), screen({ index: 1, height: 100_001 })], [0]],
    ['a width that is text', [screen({ index: 0 }), screen({ index: 1, width: '1920' })], [0]],
    ['a repeated index', [screen({ index: 3 }), screen({ index: 3, x: 1920 }), screen({ index: 4 })], [3, 4]],
    ['entries that are not records', [null, 7, 'screen', [1, 2], screen({ index: 5 })], [5]],
  ])('drops %s and keeps the rest', (_case, given, indexes) => {
    expect(sanitizeMonitors(given).map((m) => m.index)).toEqual(indexes);
  });

  it('clamps, rounds and fills in what is missing or out of range', () => {
    const [far, second, third] = sanitizeMonitors([
      { width: 2560, height: 1440, x: 5_000_000, y: -1.6, index: -2, scaleFactor: 40, name: 'N'.repeat(100) },
      { width: 1280, height: 1024, x: Number.NaN, y: 'up', index: 1.5, scaleFactor: 1.25, primary: true },
      { width: 800, height: 600, index: 9, primary: 'yes', scaleFactor: 0 },
    ]);
    expect(far).toEqual({ index: 0, name: 'N'.repeat(64), x: 1_000_000, y: -2, width: 2560, height: 1440, scaleFactor: 1, primary: true });
    expect(second).toEqual({ index: 1, name: '', x: 0, y: 0, width: 1280, height: 1024, scaleFactor: 1.25, primary: true });
    expect(third).toMatchObject({ index: 9, scaleFactor: 1, primary: false });
  });

  it('reads no monitors from anything but a list', () => {
    for (const value of [undefined, null, {}, 'monitors', { 0: screen() }]) expect(sanitizeMonitors(value)).toEqual([]);
  });

  it('places each monitor within the box of all of them', () => {
    const { aspect, placed } = monitorLayout(sanitizeMonitors([screen({ index: 1, x: 1920 }), screen({ index: 0, x: 0, y: 540, height: 540, width: 960 })]));
    expect(aspect).toBeCloseTo(3840 / 1080);
    expect(placed.map((p) => [p.monitor.index, p.left, p.top, p.width, p.height])).toEqual([
      [0, 0, 0.5, 0.25, 0.5],
      [1, 0.5, 0, 0.5, 1],
    ]);
  });
});

describe('what another PC says of itself', () => {
  it('shows an unknown picture type as JPEG and strips everything outside base64', () => {
    expect(screenshotSource({ mimeType: 'image/png', image: 'iVBO+/w==' })).toBe('data:image/png;base64,iVBO+/w==');
    expect(screenshotSource({ mimeType: 'text/html', image: 'ab"c<d\n e=' })).toBe('data:image/jpeg;base64,abcde=');
    expect(screenshotSource({ mimeType: 'image/svg+xml', image: 42 })).toBe('data:image/jpeg;base64,');
  });

  it('takes the first usable system name, cut to 80 characters', () => {
    expect(systemLabel({ os: '   ', osVersion: ' Windows 11 Pro ' })).toBe('Windows 11 Pro');
    expect(systemLabel({ os: { name: 'x' }, osVersion: 'Debian 12' })).toBe('Debian 12');
    expect(systemLabel({ os: 'W'.repeat(200) })).toBe('W'.repeat(80));
    expect(systemLabel({})).toBeNull();
  });
});

describe('texts', () => {
  it('cuts only the agent port from an address', () => {
    expect(shownAddress('192.168.1.20:47821')).toBe('192.168.1.20');
    expect(shownAddress('192.168.1.20:50000')).toBe('192.168.1.20:50000');
    expect(shownAddress('[fe80::1]:47821')).toBe('[fe80::1]');
  });

  it('keeps only the digits of a typed code, at most six', () => {
    expect(codeDigits(' 12 3-ab45')).toBe('12345');
    expect(codeDigits('1234567')).toBe('123456');
    expect(codeDigits('١٢٣٤٥٦')).toBe('');
  });

  it('counts a pairing window down, the whole window when its end is unknown', () => {
    const now = Date.parse('2026-03-11T09:30:00.000Z');
    expect(countdownLabel(pairingRemainingMs(null, now))).toBe('Expires in 5:00');
    expect(countdownLabel(pairingRemainingMs('soon', now))).toBe('Expires in 5:00');
    expect(countdownLabel(pairingRemainingMs('2026-03-11T09:31:05.500Z', now))).toBe('Expires in 1:06');
    expect(countdownLabel(pairingRemainingMs('2026-03-11T09:29:00.000Z', now))).toBe('Expired');
  });

  it('says how a paired PC is', () => {
    const pc = (over: Partial<PairedDevice>): PairedDevice => ({ id: 'a', name: 'Office PC', address: '10.0.0.2:47821', online: true, monitors: [], ...over });
    const ago = (time: string) => `ago(${time})`;
    const monitors = sanitizeMonitors([screen({ index: 0, x: 1920 }), screen({ index: 1, x: 0, width: 2560, height: 1440 })]);
    expect(deviceStatusLine(pc({}), ago)).toBe('Online');
    expect(deviceStatusLine(pc({ monitors }), ago)).toBe('Online · 2 monitors · 2560×1440, 1920×1080');
    expect(deviceStatusLine(pc({ online: false, lastSeen: 't' }), ago)).toBe('Offline · last seen ago(t)');
    expect(deviceStatusLine(pc({ online: false, lastSeen: null }), ago)).toBe('Offline · not seen yet');
  });

  it('says how this PC is as an agent', () => {
    const status = (over: Partial<AgentStatus>): AgentStatus => ({
      running: true, name: 'Den', addresses: [], pairingCode: null, pairingExpiresAt: null, controllers: [], connected: null, message: null, ...over,
    });
    const cases: [boolean, AgentStatus | null, string][] = [
      [false, status({}), 'Off — no other PC can connect.'],
      [true, null, 'Starting…'],
      [true, status({ running: false, message: 'Port 47821 is taken' }), 'Port 47821 is taken'],
      [true, status({ running: false }), 'Not running.'],
      [true, status({ connected: 'Laptop', controllers: ['Laptop'], pairingCode: '123456' }), 'On · Laptop is connected'],
      [true, status({ pairingCode: '123456', controllers: ['Laptop'] }), 'On · Waiting for the code to be entered'],
      [true, status({ controllers: ['Laptop'] }), 'On · Ready when your other PC needs it'],
      [true, status({}), 'On · Pair your main PC to finish'],
    ];
    for (const [enabled, given, line] of cases) expect(agentStatusLine(enabled, given)).toBe(line);
  });

  it('reads a status by key and shows the stop shortcut with Esc', () => {
    expect(readAgentStatus({ running: true, controllers: ['A', 3], addresses: 'x', name: 'Den', pairingCode: 123456 })).toMatchObject({
      running: true, controllers: ['A'], addresses: [], pairingCode: null, connected: null,
    });
    expect(readAgentStatus('on')).toBeNull();
    expect(stopShortcutLabel(null)).toBe('Ctrl+Alt+Esc');
    // The key is named as the shortcut settings and the keyboard of this PC name it.
    expect(stopShortcutLabel('Super+Shift+Escape')).toBe('Super+Shift+Esc');
  });
});
