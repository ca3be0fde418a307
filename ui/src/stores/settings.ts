// The window's copy of the settings record: always complete (merged over the defaults), changed
// optimistically and saved whole; only the latest save's answer or failure changes what is shown.
import { create } from 'zustand';
import { EVENTS, invoke, isDesktopApp, subscribe } from '../ipc';
import type { Settings } from '../settings/types';

export type { McpServerConfig, MotionSetting, Settings, ShortcutBinding, ThemeSetting } from '../settings/types';

export const DEFAULT_SETTINGS: Settings = {
  version: 1,
  profile: { name: '' },
  appearance: { theme: 'dark', motion: 'system', avatarScale: 1, ambientGlow: true, cursorTracking: true },
  startup: { animation: 'full', launchAtLogin: false, startMinimized: false, closeToTray: false, greetOnLaunch: true },
  personality: { preset: 'friendly', customInstructions: '', language: 'auto', useEmoji: false },
  claude: { mode: 'none', model: 'default', workspaceDir: '' },
  voice: {
    enabled: true,
    tts: {
      provider: 'system',
      systemVoice: null,
      rate: 1,
      pitch: 1,
      volume: 1,
      elevenVoiceId: null,
      elevenModel: 'eleven_flash_v2_5',
      falVoice: null,
    },
    stt: { provider: 'fal', whisperModel: 'parakeet-v3', language: 'auto' },
    inputDevice: null,
    outputDevice: null,
    silenceMs: 1200,
    speakReplies: 'voice',
    wake: { mode: 'off', phrase: 'hey mivor', sensitivity: 'medium', chime: true },
  },
  permissions: {
    confirmPolicy: 'risky',
    filesRead: true,
    filesWrite: true,
    shell: true,
    web: true,
    apps: true,
    computerControl: false,
    screen: false,
    vault: true,
    email: true,
    allowedDirs: [],
  },
  notifications: { enabled: true, automationResults: true, sounds: true },
  mcpServers: [],
  sleepAfterMinutes: 10,
  summonShortcut: 'Ctrl+Alt+V',
  shortcuts: [{ id: 'quick-chat', name: 'Quick chat', keys: 'Super+Shift+A', enabled: true, action: { type: 'quickChat' } }],
  controlStopShortcut: 'Ctrl+Alt+Escape',
  devices: { agentEnabled: false, agentName: '', agentPort: 47821, allowScreen: true, allowControl: true },
};

export type DeepPartial<T> = T extends readonly unknown[]
  ? T
  : T extends object
    ? { [K in keyof T]?: DeepPartial<T[K]> }
    : T;

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** Objects merge key by key; lists, null and every other value replace whole. */
export function deepMerge<T>(base: T, patch: unknown): T {
  if (!isPlainObject(patch)) return base;
  const out: Record<string, unknown> = isPlainObject(base) ? { ...base } : {};
  for (const [key, value] of Object.entries(patch)) {
    const current = out[key];
    out[key] = isPlainObject(value) && isPlainObject(current) ? deepMerge(current, value) : value;
  }
  return out as T;
}

export function withDefaults(record: unknown): Settings {
  return deepMerge(DEFAULT_SETTINGS, record);
}

interface SettingsState {
  settings: Settings;
  loaded: boolean;
  load: () => Promise<void>;
  update: (patch: DeepPartial<Settings>) => Promise<void>;
}

// Page-lifetime bookkeeping beside the store.
let lastConfirmed: Settings | null = null;
let saveCounter = 0;
let savesInFlight = 0;

export const useSettings = create<SettingsState>()((set, get) => ({
  settings: DEFAULT_SETTINGS,
  loaded: false,

  async load() {
    if (!isDesktopApp()) {
      set({ loaded: true });
      return;
    }
    try {
      const record = withDefaults(await invoke('settings_get'));
      lastConfirmed = record;
      if (savesInFlight === 0) set({ settings: record, loaded: true });
      else set({ loaded: true });
    } catch {
      set({ loaded: true });
    }
  },

  async update(patch) {
    const before = get().settings;
    const next = deepMerge(before, patch);
    set({ settings: next });
    if (!isDesktopApp()) return;
    const save = ++saveCounter;
    savesInFlight += 1;
    try {
      const stored = withDefaults(await invoke('settings_set', { settings: next }));
      lastConfirmed = stored;
      if (save === saveCounter) set({ settings: stored });
    } catch (failure) {
      if (save === saveCounter) set({ settings: lastConfirmed ?? before });
      throw failure;
    } finally {
      savesInFlight -= 1;
    }
  },
}));

/** Applies a settings record pushed by the core; it becomes the fallback, and is shown unless a save is in flight. */
export function applySettingsChanged(payload: unknown): void {
  const record = withDefaults(payload);
  lastConfirmed = record;
  if (savesInFlight === 0) useSettings.setState({ settings: record });
}

let followed = false;

/** Follows `settings://changed` for the life of the page; safe to call more than once. */
export function followSettingsChanges(): void {
  if (followed) return;
  followed = true;
  subscribe(EVENTS.settingsChanged, applySettingsChanged);
}

/** Test hook: forget the page-lifetime bookkeeping. */
export function resetSettingsStore(): void {
  lastConfirmed = null;
  saveCounter = 0;
  savesInFlight = 0;
  followed = false;
  useSettings.setState({ settings: DEFAULT_SETTINGS, loaded: false });
}
