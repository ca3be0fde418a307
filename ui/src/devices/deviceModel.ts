// The devices screen's pure rules: reading what another PC sent, the texts built from the records, and
// the geometry of a PC's displays.
import { relativeTimeLabel } from '../lib/format';
import type { AgentStatus, MonitorDesc, PairedDevice } from './types';

/** The agent's default port: an address ending in it is shown without it. */
export const AGENT_PORT = 47821;
/** A pairing window stays open this long. */
export const PAIRING_WINDOW_MS = 300_000;
/** The find step searches again this long after each answer. */
export const DISCOVER_AGAIN_MS = 4_000;
export const MAX_NAME_LENGTH = 64;

const MAX_MONITORS = 16;
const MAX_SIDE = 100_000;
const MAX_OFFSET = 1_000_000;
const MAX_SCALE = 16;
const MAX_MONITOR_NAME = 64;
const MAX_SYSTEM_LABEL = 80;
const IMAGE_TYPES = new Set(['image/jpeg', 'image/png', 'image/webp']);

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

function offset(value: unknown): number {
  if (!finite(value)) return 0;
  return Math.min(MAX_OFFSET, Math.max(-MAX_OFFSET, Math.round(value)));
}

/** The displays of another PC's answer, each value checked; at most 16, each index once. */
export function sanitizeMonitors(value: unknown): MonitorDesc[] {
  if (!Array.isArray(value)) return [];
  const accepted: MonitorDesc[] = [];
  const seen = new Set<number>();
  for (let position = 0; position < value.length && accepted.length < MAX_MONITORS; position++) {
    const entry = value[position];
    if (!isRecord(entry)) continue;
    const { width, height } = entry;
    if (!finite(width) || !finite(height) || width <= 0 || height <= 0 || width > MAX_SIDE || height > MAX_SIDE) continue;
    const index = finite(entry.index) && Number.isInteger(entry.index) && entry.index >= 0 ? entry.index : position;
    if (seen.has(index)) continue;
    seen.add(index);
    const scale = entry.scaleFactor;
    accepted.push({
      index,
      name: typeof entry.name === 'string' ? [...entry.name].slice(0, MAX_MONITOR_NAME).join('') : '',
      x: offset(entry.x),
      y: offset(entry.y),
      width,
      height,
      scaleFactor: finite(scale) && scale > 0 && scale <= MAX_SCALE ? scale : 1,
      primary: typeof entry.primary === 'boolean' ? entry.primary : position === 0,
    });
  }
  return accepted;
}

/** The first of the answer's `os` and `osVersion` that is a non-empty text, at most 80 characters. */
export function systemLabel(answer: { os?: unknown; osVersion?: unknown } | null | undefined): string | null {
  for (const value of [answer?.os, answer?.osVersion]) {
    if (typeof value !== 'string') continue;
    const text = value.trim();
    if (text) return [...text].slice(0, MAX_SYSTEM_LABEL).join('');
  }
  return null;
}

/** A picture of another PC's screen as an image address that can carry nothing but base64 of an image type. */
export function screenshotSource(answer: { mimeType?: unknown; image?: unknown } | null | undefined): string {
  const mime = typeof answer?.mimeType === 'string' && IMAGE_TYPES.has(answer.mimeType) ? answer.mimeType : 'image/jpeg';
  const image = typeof answer?.image === 'string' ? answer.image.replace(/[^A-Za-z0-9+/=]/g, '') : '';
  return `data:${mime};base64,${image}`;
}

/** An address as shown: without the agent's own port. */
export function shownAddress(address: string): string {
  const suffix = `:${AGENT_PORT}`;
  return address.endsWith(suffix) ? address.slice(0, -suffix.length) : address;
}

/** Left to right, then top to bottom. */
export function byPosition(monitors: MonitorDesc[]): MonitorDesc[] {
  return [...monitors].sort((a, b) => a.x - b.x || a.y - b.y);
}

export const monitorCount = (n: number) => `${n} monitor${n === 1 ? '' : 's'}`;

export const monitorSize = (m: MonitorDesc) => `${m.width}×${m.height}`;

/** The row's status line; `ago` says how long ago a time was. */
export function deviceStatusLine(device: PairedDevice, ago: (time: string) => string): string {
  if (device.online) {
    const monitors = device.monitors ?? [];
    if (monitors.length === 0) return 'Online';
    return `Online · ${monitorCount(monitors.length)} · ${byPosition(monitors).map(monitorSize).join(', ')}`;
  }
  const when = device.lastSeen ? ago(device.lastSeen) : '';
  return when ? `Offline · last seen ${when}` : 'Offline · not seen yet';
}

/** When an offline PC was last seen, as the row's status line says it ("last seen just now"). */
export function lastSeenLabel(time: string, now: number): string {
  const label = relativeTimeLabel(time, now);
  return label === 'Just now' ? 'just now' : label;
}

/** What the done step says of a new PC's displays: " · 2 monitors", or nothing. */
export function doneMonitorLine(device: PairedDevice): { count: string; sizes: string } {
  const monitors = byPosition(device.monitors ?? []);
  if (monitors.length === 0) return { count: '', sizes: '' };
  return { count: ` · ${monitorCount(monitors.length)}`, sizes: monitors.map(monitorSize).join(' + ') };
}

/** This PC's one status line as an agent. */
export function agentStatusLine(enabled: boolean, status: AgentStatus | null): string {
  if (!enabled) return 'Off — no other PC can connect.';
  if (!status) return 'Starting…';
  if (!status.running) return status.message || 'Not running.';
  if (status.connected) return `On · ${status.connected} is connected`;
  if (status.pairingCode) return 'On · Waiting for the code to be entered';
  if (status.controllers.length > 0) return 'On · Ready when your other PC needs it';
  return 'On · Pair your main PC to finish';
}

/** Time left in the pairing window; the whole window when its end is missing or unreadable. */
export function pairingRemainingMs(expiresAt: string | null | undefined, now: number): number {
  const end = expiresAt ? Date.parse(expiresAt) : Number.NaN;
  if (!Number.isFinite(end)) return PAIRING_WINDOW_MS;
  return Math.max(0, end - now);
}

export function countdownLabel(remainingMs: number): string {
  if (remainingMs <= 0) return 'Expired';
  const seconds = Math.ceil(remainingMs / 1000);
  return `Expires in ${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

/** The code in two groups of three digits. */
export function codeGroups(code: string): [string, string] {
  return [code.slice(0, 3), code.slice(3)];
}

/** A typed code: ASCII digits only, at most six. */
export function codeDigits(text: string): string {
  return text.replace(/[^0-9]/g, '').slice(0, 6);
}

/** Names in `next` that `previous` did not have. */
export function newControllers(previous: AgentStatus | null, next: AgentStatus): string[] {
  if (!previous) return [];
  const known = new Set(previous.controllers);
  return next.controllers.filter((name) => !known.has(name));
}

/** Where each display sits in the box of all of them, as fractions of its width and height. */
export interface PlacedMonitor {
  monitor: MonitorDesc;
  left: number;
  top: number;
  width: number;
  height: number;
}

export function monitorLayout(monitors: MonitorDesc[]): { aspect: number; placed: PlacedMonitor[] } {
  if (monitors.length === 0) return { aspect: 16 / 9, placed: [] };
  const left = Math.min(...monitors.map((m) => m.x));
  const top = Math.min(...monitors.map((m) => m.y));
  const right = Math.max(...monitors.map((m) => m.x + m.width));
  const bottom = Math.max(...monitors.map((m) => m.y + m.height));
  const width = right - left;
  const height = bottom - top;
  return {
    aspect: width / height,
    placed: byPosition(monitors).map((m) => ({
      monitor: m,
      left: (m.x - left) / width,
      top: (m.y - top) / height,
      width: m.width / width,
      height: m.height / height,
    })),
  };
}

export function monitorCaption(m: MonitorDesc): string {
  return `${m.index + 1} · ${monitorSize(m)}${m.primary ? ' · Primary' : ''}`;
}

/** The stop shortcut as the explanation shows it. */
export function stopShortcutLabel(shortcut: string | null | undefined): string {
  const keys = shortcut && shortcut.trim() ? shortcut : 'Ctrl+Alt+Escape';
  return keys
    .split('+')
    .map((key) => (key === 'Escape' ? 'Esc' : key))
    .join('+');
}

const texts = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : []);
const textOrNull = (value: unknown): string | null => (typeof value === 'string' ? value : null);

/** The agent status from the core, read by key; null when it is not a record. */
export function readAgentStatus(value: unknown): AgentStatus | null {
  if (!isRecord(value)) return null;
  return {
    enabled: value.enabled === true,
    running: value.running === true,
    name: typeof value.name === 'string' ? value.name : '',
    port: finite(value.port) ? value.port : undefined,
    addresses: texts(value.addresses),
    pairingCode: textOrNull(value.pairingCode),
    pairingExpiresAt: textOrNull(value.pairingExpiresAt),
    controllers: texts(value.controllers),
    connected: textOrNull(value.connected),
    message: textOrNull(value.message),
  };
}

/** The paired-PC list from the core, read by key; entries without an id are left out. */
export function readDevices(value: unknown): PairedDevice[] {
  if (!Array.isArray(value)) return [];
  return value.filter(isRecord).flatMap((d) =>
    typeof d.id !== 'string'
      ? []
      : [
          {
            id: d.id,
            name: typeof d.name === 'string' ? d.name : '',
            address: typeof d.address === 'string' ? d.address : '',
            online: d.online === true,
            lastSeen: textOrNull(d.lastSeen),
            pairedAt: typeof d.pairedAt === 'string' ? d.pairedAt : undefined,
            monitors: sanitizeMonitors(d.monitors),
            os: textOrNull(d.os),
          },
        ],
  );
}
