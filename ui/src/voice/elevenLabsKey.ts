// The ElevenLabs key of the window: which vault entry holds it, kept current by every vault change, and
// saving or removing it from the voice settings.
import { create } from 'zustand';
import { errorMessage, EVENTS, invoke, isDesktopApp, subscribe } from '../ipc';
import type { VaultEntry, VaultEntryInput } from '../vault/vaultModel';

export const ELEVENLABS_URL = 'https://elevenlabs.io';

/** The key's entry: the first ElevenLabs API key, else the first ElevenLabs entry of any kind. */
export function elevenKeyEntry(list: readonly VaultEntry[]): VaultEntry | null {
  const eleven = list.filter((e) => e.service === 'elevenlabs');
  return eleven.find((e) => e.kind === 'apiKey') ?? eleven[0] ?? null;
}

/** What saving `secret` sends: the existing entry kept as it is around the new key, or a new API key entry. */
export function elevenKeyInput(entry: VaultEntry | null, secret: string): VaultEntryInput {
  if (!entry) {
    return { kind: 'apiKey', title: 'ElevenLabs', username: null, url: ELEVENLABS_URL, service: 'elevenlabs', email: null, aiAccess: 'never', secret, notes: null };
  }
  return {
    kind: entry.kind,
    title: entry.title || 'ElevenLabs',
    username: entry.username,
    url: entry.url || ELEVENLABS_URL,
    service: 'elevenlabs',
    email: entry.email,
    aiAccess: entry.aiAccess,
    secret,
    notes: null,
  };
}

interface ElevenKeyState {
  entry: VaultEntry | null;
  loaded: boolean;
  error: string | null;
  load: () => Promise<void>;
  save: (secret: string) => Promise<void>;
  remove: () => Promise<void>;
}

let following: (() => void) | null = null;

function follow(): void {
  if (following) return;
  following = subscribe<VaultEntry[]>(EVENTS.vaultChanged, (list) => {
    useElevenLabsKey.setState({ entry: elevenKeyEntry(Array.isArray(list) ? list : []), loaded: true, error: null });
  });
}

export const useElevenLabsKey = create<ElevenKeyState>()((set, get) => ({
  entry: null,
  loaded: false,
  error: null,

  async load() {
    if (!isDesktopApp()) return;
    follow();
    try {
      const list = await invoke('vault_list');
      set({ entry: elevenKeyEntry(Array.isArray(list) ? list : []), loaded: true, error: null });
    } catch (failure) {
      set({ error: errorMessage(failure) });
    }
  },

  /** Throws the core's error record; the list is read again afterwards. */
  async save(secret) {
    const entry = get().entry;
    const input = elevenKeyInput(entry, secret);
    if (entry) await invoke('vault_update', { id: entry.id, input });
    else await invoke('vault_create', { input });
    await get().load();
  },

  async remove() {
    const entry = get().entry;
    if (!entry) return;
    await invoke('vault_delete', { id: entry.id });
    await get().load();
  },
}));

/** Test hook. */
export function resetElevenLabsKey(): void {
  following?.();
  following = null;
  useElevenLabsKey.setState({ entry: null, loaded: false, error: null });
}
