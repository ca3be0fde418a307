// The window's vault: its status, the items, the one revealed secret, and the actions on them. Every
// load counts a generation; an answer for an older generation (a newer load, or the page left) is dropped.
import { create } from 'zustand';
import { errorMessage, EVENTS, invoke, subscribe } from '../ipc';
import { toast } from '../stores/toasts';
import type { Revealed, VaultEntry, VaultStatus } from './vaultModel';

export interface RevealedItem {
  id: string;
  values: Revealed;
  seq: number;
}

interface VaultState {
  status: VaultStatus | null;
  statusError: string | null;
  items: VaultEntry[] | null;
  itemsError: string | null;
  revealed: RevealedItem | null;
  revealing: string | null;
  /** What the system's authentication dialog, which shows only its own text, is asking for right now. */
  verifying: string | null;
  /** Counts changes the access log may show, so it reloads after each: a reveal or copy records a denial too. */
  changes: number;
  generation: number;
  revealSeq: number;
  load: () => Promise<void>;
  /** Follows the core's vault changes while the page is open; the returned function also drops answers still on their way. */
  follow: () => () => void;
  copy: (item: VaultEntry) => Promise<void>;
  reveal: (item: VaultEntry) => Promise<void>;
  hide: () => void;
  remove: (item: VaultEntry) => Promise<void>;
  saved: (entry: VaultEntry) => void;
}

function initial() {
  return {
    status: null,
    statusError: null,
    items: null,
    itemsError: null,
    revealed: null,
    revealing: null,
    verifying: null,
    changes: 0,
    generation: 0,
    revealSeq: 0,
  };
}

/** A revealed secret leaves memory with its item. */
function withItems(items: VaultEntry[], revealed: RevealedItem | null) {
  return { items, revealed: revealed && items.some((i) => i.id === revealed.id) ? revealed : null };
}

export const useVault = create<VaultState>()((set, get) => ({
  ...initial(),

  async load() {
    const generation = get().generation + 1;
    set({ generation, statusError: null, itemsError: null });
    const current = () => get().generation === generation;
    let answer: VaultStatus;
    try {
      answer = await invoke('vault_status');
    } catch (failure) {
      if (current()) set({ statusError: errorMessage(failure) });
      return;
    }
    if (!current()) return;
    set({ status: answer });
    if (!answer.ready) return;
    try {
      const list = await invoke('vault_list');
      if (current()) set(withItems(list, get().revealed));
    } catch (failure) {
      if (current()) set({ itemsError: errorMessage(failure) });
    }
  },

  follow() {
    const off = subscribe<VaultEntry[]>(EVENTS.vaultChanged, (list) => {
      set({ ...withItems(Array.isArray(list) ? list : [], get().revealed), changes: get().changes + 1 });
    });
    const offVerifying = subscribe<{ message?: unknown }>(EVENTS.vaultVerifying, (payload) => {
      set({ verifying: typeof payload?.message === 'string' ? payload.message : null });
    });
    return () => {
      off();
      offVerifying();
      set({ generation: get().generation + 1, verifying: null });
    };
  },

  async copy(item) {
    try {
      await invoke('vault_copy', { id: item.id });
      toast.success('Copied — clears in 30 s', { description: item.title });
    } catch (failure) {
      toast.error("Couldn't copy", { description: errorMessage(failure) });
    } finally {
      set({ changes: get().changes + 1 });
    }
  },

  async reveal(item) {
    if (get().revealed?.id === item.id) {
      set({ revealed: null });
      return;
    }
    set({ revealing: item.id });
    try {
      const values = await invoke('vault_reveal', { id: item.id });
      const seq = get().revealSeq + 1;
      // The item may have gone while the owner confirmed.
      const still = get().items?.some((i) => i.id === item.id) ?? true;
      set({
        revealSeq: seq,
        revealed: still ? { id: item.id, values: { secret: values?.secret ?? null, notes: values?.notes ?? null }, seq } : get().revealed,
      });
    } catch (failure) {
      const code = (failure as { code?: string }).code ?? '';
      if (code.toLowerCase().includes('cancel')) toast.show('Reveal cancelled');
      else toast.error("Couldn't reveal", { description: errorMessage(failure) });
    } finally {
      set({ revealing: null, changes: get().changes + 1 });
    }
  },

  hide() {
    set({ revealed: null });
  },

  async remove(item) {
    try {
      await invoke('vault_delete', { id: item.id });
      const items = get().items;
      if (items) set(withItems(items.filter((i) => i.id !== item.id), get().revealed));
      toast.success(`Deleted “${item.title}”`);
    } catch (failure) {
      toast.error("Couldn't delete", { description: errorMessage(failure) });
    }
  },

  saved(entry) {
    const current = get().items ?? [];
    const items = current.some((i) => i.id === entry.id) ? current.map((i) => (i.id === entry.id ? entry : i)) : [...current, entry];
    set(withItems(items, get().revealed));
  },
}));

/** Test hook. */
export function resetVault(): void {
  useVault.setState(initial());
}
