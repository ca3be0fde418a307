// Drafts, attachments and pending imports of every composer in the window, keyed by conversation id
// ("home" for the home page and a new chat), and the one model choice shared by all of them.
import { create } from 'zustand';
import type { Attachment } from './types';

export const HOME_COMPOSER = 'home';

export type ComposerModel = null | 'sonnet' | 'opus' | 'fable';

export interface PendingImport {
  id: string;
  name: string;
}

interface ComposerState {
  drafts: Record<string, string>;
  attachments: Record<string, Attachment[]>;
  pending: Record<string, PendingImport[]>;
  focusTick: Record<string, number>;
  model: ComposerModel;
  setDraft: (key: string, text: string) => void;
  addAttachments: (key: string, items: Attachment[]) => void;
  removeAttachment: (key: string, id: string) => void;
  addPending: (key: string, items: PendingImport[]) => void;
  removePending: (key: string, ids: string[]) => void;
  clear: (key: string) => void;
  restore: (key: string, draft: string, attachments: Attachment[]) => void;
  setModel: (model: ComposerModel) => void;
  requestFocus: (key: string) => void;
  fill: (key: string, text: string) => void;
}

function without<T>(map: Record<string, T>, key: string): Record<string, T> {
  const { [key]: _removed, ...rest } = map;
  return rest;
}

export const useComposer = create<ComposerState>()((set, get) => ({
  drafts: {},
  attachments: {},
  pending: {},
  focusTick: {},
  model: null,

  setDraft(key, text) {
    set({ drafts: { ...get().drafts, [key]: text } });
  },

  addAttachments(key, items) {
    const current = get().attachments[key] ?? [];
    const known = new Set(current.map((a) => a.id));
    const added: Attachment[] = [];
    for (const item of items) {
      if (known.has(item.id)) continue;
      known.add(item.id);
      added.push(item);
    }
    if (added.length === 0) return;
    set({ attachments: { ...get().attachments, [key]: [...current, ...added] } });
  },

  removeAttachment(key, id) {
    const current = get().attachments[key] ?? [];
    set({ attachments: { ...get().attachments, [key]: current.filter((a) => a.id !== id) } });
  },

  addPending(key, items) {
    set({ pending: { ...get().pending, [key]: [...(get().pending[key] ?? []), ...items] } });
  },

  removePending(key, ids) {
    const drop = new Set(ids);
    set({ pending: { ...get().pending, [key]: (get().pending[key] ?? []).filter((p) => !drop.has(p.id)) } });
  },

  clear(key) {
    set({ drafts: without(get().drafts, key), attachments: without(get().attachments, key) });
  },

  restore(key, draft, attachments) {
    const state = get();
    const drafts = (state.drafts[key] ?? '') === '' ? { ...state.drafts, [key]: draft } : state.drafts;
    const now = state.attachments[key] ?? [];
    const restoredIds = new Set(attachments.map((a) => a.id));
    const merged = [...attachments, ...now.filter((a) => !restoredIds.has(a.id))];
    set({ drafts, attachments: { ...state.attachments, [key]: merged } });
  },

  setModel(model) {
    set({ model });
  },

  requestFocus(key) {
    set({ focusTick: { ...get().focusTick, [key]: (get().focusTick[key] ?? 0) + 1 } });
  },

  fill(key, text) {
    get().setDraft(key, text);
    get().requestFocus(key);
  },
}));
