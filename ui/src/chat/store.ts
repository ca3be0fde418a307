// The window's conversations: the list, the loaded conversations with their messages, and the streamed
// chat events applied to them through the pure reducer. Sends show the user's message at once; deltas
// are applied in batches. Everything the window holds lives in the store's state, so a reset is one set.
import { create } from 'zustand';
import { errorMessage, EVENTS, invoke, IpcError, subscribe, toIpcError } from '../ipc';
import { uuidv4 } from '../lib/uuid';
import type { Attachment, ChatEvent, ChatMessage, Conversation, ConversationMeta, MessageSource } from './types';
import { relaxAvatar, useAvatarMood } from '../app/avatarMood';
import { claudeStatusLine, useClaudeStatus } from '../claude/claudeStatus';
import { useRouter } from '../stores/router';
import { toast } from '../stores/toasts';
import {
  anyStreaming,
  initialChatData,
  newerThan,
  reduceChat,
  sortConversations,
  withBook,
  withConversation,
  withEntry,
  withFlag,
  withoutActivity,
  withoutConversation,
  type AssistantDoneEvent,
  type AssistantTextEvent,
  type ChatData,
  type ChatEffect,
  type ChatInput,
} from './reducer';

export { sortConversations, type AssistantDoneEvent, type AssistantTextEvent };

export interface SendInput {
  conversationId?: string | null;
  text: string;
  attachments?: Attachment[];
  source?: MessageSource;
  projectId?: string | null;
  model?: string | null;
  navigate?: boolean;
}

/** What the window holds besides data: timers, listeners, reads on their way, the event subscription. */
interface ChatRuntime {
  flushTimer: ReturnType<typeof setTimeout> | null;
  flushFrame: number | null;
  textListeners: Set<(event: AssistantTextEvent) => void>;
  doneListeners: Set<(event: AssistantDoneEvent) => void>;
  opening: Map<string, Promise<Conversation | null>>;
  unfollow: (() => void) | null;
}

interface ChatState extends ChatData {
  runtime: ChatRuntime;
  loadList: () => Promise<void>;
  open: (id: string) => Promise<Conversation | null>;
  create: (projectId: string | null) => Promise<ConversationMeta>;
  send: (input: SendInput) => Promise<string>;
  stop: (conversationId: string) => Promise<void>;
  rename: (conversationId: string, title: string) => Promise<void>;
  setPinned: (conversationId: string, pinned: boolean) => Promise<void>;
  remove: (conversationId: string) => Promise<void>;
  retry: (conversationId: string) => Promise<void>;
}

// Time limits of the delta batching, the stop follow-up and the avatar's happy flash.
export const CHAT_TIMING = {
  deltaFlushMs: 150,
  stopCheckMs: 1500,
  stopQuietMs: 5000,
  stopGiveUpMs: 30000,
  happyFlashMs: 1200,
};

const TITLE_MAX = 120;

function initialRuntime(): ChatRuntime {
  return { flushTimer: null, flushFrame: null, textListeners: new Set(), doneListeners: new Set(), opening: new Map(), unfollow: null };
}

function runtime(): ChatRuntime {
  return useChat.getState().runtime;
}

function data(): ChatData {
  return useChat.getState();
}

/** Replaces the data part of the state; the actions and the runtime stay. */
function commit(next: ChatData): void {
  const { conversations, loaded, listError, byId, streaming, sending, openErrors, notices, book } = next;
  useChat.setState({ conversations, loaded, listError, byId, streaming, sending, openErrors, notices, book });
}

function update(change: (state: ChatData) => ChatData): void {
  commit(change(data()));
}

function onScreenConversation(): string | null {
  const route = useRouter.getState().route;
  return route.name === 'chat' ? route.conversationId : null;
}

// ---- the one place effects happen ----

function notify<T>(listeners: Set<(event: T) => void>, event: T, what: string): void {
  for (const listener of [...listeners]) {
    try {
      listener(event);
    } catch (failure) {
      console.error(`${what} listener failed`, failure);
    }
  }
}

function applyEffects(effects: ChatEffect[]): void {
  for (const effect of effects) {
    const mood = useAvatarMood.getState();
    switch (effect.type) {
      case 'avatar':
        if (effect.change === 'stopThinking') relaxAvatar(false);
        else if (effect.change === 'startThinking') {
          if (mood.state === 'idle') mood.setState('thinking');
        } else if (effect.change === 'think') mood.setState('thinking');
        else if (effect.change === 'activity') mood.activity();
        else if (effect.change === 'confused') mood.flash('confused');
        else mood.flash('happy', CHAT_TIMING.happyFlashMs);
        break;
      case 'errorToast': {
        const open = effect.openConversation;
        toast.error(effect.title, {
          description: effect.description,
          action: open ? { label: 'Open', onClick: () => useRouter.getState().go({ name: 'chat', conversationId: open }) } : undefined,
        });
        break;
      }
      case 'text':
        notify(runtime().textListeners, effect.event, 'onAssistantText');
        break;
      case 'done':
        notify(runtime().doneListeners, effect.event, 'onAssistantDone');
        break;
      case 'read': {
        const id = effect.conversationId;
        queueMicrotask(() => void useChat.getState().open(id));
        break;
      }
      case 'scheduleFlush':
        scheduleFlush();
        break;
    }
  }
}

/** Runs one input through the reducer, keeps the next state and carries out its effects. */
function dispatch(input: ChatInput): void {
  const { next, effects } = reduceChat(data(), input, {
    now: Date.now(),
    mood: useAvatarMood.getState().state,
    onScreen: onScreenConversation(),
    newId: uuidv4,
  });
  commit(next);
  applyEffects(effects);
}

function relax(): void {
  relaxAvatar(anyStreaming(data()));
}

function scheduleFlush(): void {
  const rt = runtime();
  if (rt.flushTimer !== null) return;
  rt.flushTimer = setTimeout(flushDeltas, CHAT_TIMING.deltaFlushMs);
  if (typeof requestAnimationFrame === 'function') rt.flushFrame = requestAnimationFrame(() => flushDeltas());
}

function cancelFlush(rt: ChatRuntime): void {
  if (rt.flushTimer !== null) clearTimeout(rt.flushTimer);
  if (rt.flushFrame !== null && typeof cancelAnimationFrame === 'function') cancelAnimationFrame(rt.flushFrame);
  rt.flushTimer = null;
  rt.flushFrame = null;
}

export function flushDeltas(): void {
  cancelFlush(runtime());
  if (data().book.pending.length > 0) dispatch({ type: 'flush' });
}

export function applyChatEvent(event: ChatEvent): void {
  dispatch(event);
}

// ---- toasts shared by the send paths ----

function goToClaudeSettings(): void {
  useRouter.getState().go({ name: 'settings', section: 'claude' });
}

/** The "Connect Claude to start" toast; the composer raises it too before it gives up a draft. */
export function showNotConnected(description?: string): void {
  toast.error('Connect Claude to start', {
    id: 'claude-not-connected',
    description: description || 'Orvo needs a Claude connection to reply.',
    action: { label: 'Connect Claude', onClick: goToClaudeSettings },
  });
}

function showBusy(): void {
  toast.show('Orvo is still replying', { id: 'chat-busy', description: 'Wait for this reply to finish, or stop it first.' });
}

function book() {
  return data().book;
}

function flag(map: Record<string, true>, id: string, on: boolean): Record<string, true> {
  return withFlag(map, id, on ? true : undefined);
}

function metaOf(conversation: Conversation | ConversationMeta): ConversationMeta {
  const { messages: _messages, ...meta } = conversation as Conversation;
  return meta;
}

export const useChat = create<ChatState>()((set, get) => ({
  ...initialChatData(),
  runtime: initialRuntime(),

  async loadList() {
    try {
      const fromCore = await invoke('conversations_list');
      const held = new Map(get().conversations.map((c) => [c.id, c]));
      const merged = (Array.isArray(fromCore) ? fromCore : []).map((entry) => {
        const mine = held.get(entry.id);
        held.delete(entry.id);
        return mine && newerThan(mine, entry) ? mine : entry;
      });
      set({ conversations: sortConversations([...merged, ...held.values()]), loaded: true, listError: null });
    } catch (failure) {
      set({ loaded: true, listError: errorMessage(failure) });
    }
  },

  open(id) {
    const held = get().byId[id];
    if (held && !book().needsRead[id]) return Promise.resolve(held);
    const opening = get().runtime.opening;
    const running = opening.get(id);
    if (running) return running;
    const read = (async () => {
      try {
        const fromCore = await invoke('conversation_get', { id });
        const state = data();
        const mine = state.byId[id];
        const coreIds = new Set(fromCore.messages.map((m) => m.id));
        const mineById = new Map((mine?.messages ?? []).map((m) => [m.id, m]));
        const messages = fromCore.messages.map((m) => {
          const copy = mineById.get(m.id);
          return copy && copy.status === 'streaming' ? copy : m;
        });
        for (const m of mine?.messages ?? []) if (!coreIds.has(m.id)) messages.push(m);
        const conversation: Conversation = { ...fromCore, messages };
        update((s) => {
          const next = withBook(s, { needsRead: flag(s.book.needsRead, id, false) });
          return {
            ...next,
            byId: { ...next.byId, [id]: conversation },
            conversations: withEntry(next, metaOf(conversation)).conversations,
            openErrors: withFlag(next.openErrors, id, undefined),
          };
        });
        return conversation;
      } catch (failure) {
        set({ openErrors: { ...get().openErrors, [id]: errorMessage(failure) } });
        return null;
      } finally {
        opening.delete(id);
      }
    })();
    opening.set(id, read);
    return read;
  },

  async create(projectId) {
    const meta = await invoke('conversation_create', { projectId, title: null });
    update((s) => {
      const next = withEntry(s, meta);
      return { ...next, byId: { ...next.byId, [meta.id]: next.byId[meta.id] ?? { ...meta, messages: [] } } };
    });
    return meta;
  },

  async send(input) {
    const text = input.text.trim();
    const attachments = input.attachments ?? [];
    const source: MessageSource = input.source ?? 'text';
    if (!text && attachments.length === 0) throw new IpcError('empty', 'Type a message or attach a file first.');

    let newKey: string | null = null;
    if (!input.conversationId) {
      const key = [input.projectId ?? '', text, ...attachments.map((a) => a.id)].join('\u0000');
      if (book().newSendKeys[key]) throw new IpcError('busy', 'That message is already on its way.');
      newKey = key;
      update((s) => withBook(s, { newSendKeys: flag(s.book.newSendKeys, key, true) }));
    }
    try {
      return await sendHeld(input, text, attachments, source);
    } finally {
      if (newKey !== null) {
        const key = newKey;
        update((s) => withBook(s, { newSendKeys: flag(s.book.newSendKeys, key, false) }));
      }
    }
  },

  async stop(conversationId) {
    const noted = get().streaming[conversationId] ?? null;
    const stoppedAt = Date.now();
    try {
      await invoke('chat_stop', { conversationId });
    } catch (failure) {
      toast.error("Couldn't stop the reply", { description: errorMessage(failure) });
      return;
    }
    if (!noted || book().stopFollowUps[conversationId]) return;
    const following = (on: boolean) => update((s) => withBook(s, { stopFollowUps: flag(s.book.stopFollowUps, conversationId, on) }));
    following(true);
    const check = () => {
      if (get().streaming[conversationId] !== noted) {
        following(false);
        return;
      }
      const now = Date.now();
      const quietSince = Math.max(stoppedAt, book().lastEventAt[conversationId] ?? 0);
      if (now - stoppedAt >= CHAT_TIMING.stopQuietMs && now - quietSince >= CHAT_TIMING.stopQuietMs) {
        following(false);
        cancelFlush(runtime());
        dispatch({ type: 'stopped', conversationId, messageId: noted });
        return;
      }
      if (now - stoppedAt >= CHAT_TIMING.stopGiveUpMs) {
        following(false);
        return;
      }
      invoke('chat_stop', { conversationId }).catch(() => {});
      setTimeout(check, CHAT_TIMING.stopCheckMs);
    };
    setTimeout(check, CHAT_TIMING.stopCheckMs);
  },

  async rename(conversationId, title) {
    const clean = Array.from(title.trim().replace(/\s+/g, ' ')).slice(0, TITLE_MAX).join('');
    const before = get().conversations.find((c) => c.id === conversationId);
    if (!clean || !before || clean === before.title) return;
    await updateEntry(conversationId, before, { title: clean }, { title: clean, pinned: null }, "Couldn't rename the conversation");
  },

  async setPinned(conversationId, pinned) {
    const before = get().conversations.find((c) => c.id === conversationId);
    if (!before) return;
    await updateEntry(
      conversationId,
      before,
      { pinned },
      { title: null, pinned },
      pinned ? "Couldn't pin the conversation" : "Couldn't unpin the conversation",
    );
  },

  async remove(conversationId) {
    if (get().streaming[conversationId]) {
      await invoke('chat_stop', { conversationId }).catch(() => {});
    }
    try {
      await invoke('conversation_delete', { id: conversationId });
    } catch (failure) {
      toast.error("Couldn't delete the conversation", { description: errorMessage(failure) });
      throw toIpcError(failure);
    }
    update((s) => {
      const b = s.book;
      const next = withBook(withoutConversation(s, conversationId), {
        deleted: flag(b.deleted, conversationId, true),
        lastSendSource: withFlag<MessageSource>(b.lastSendSource, conversationId, undefined),
        lastEventAt: withFlag<number>(b.lastEventAt, conversationId, undefined),
        needsRead: flag(b.needsRead, conversationId, false),
        stopFollowUps: flag(b.stopFollowUps, conversationId, false),
      });
      return { ...next, openErrors: withFlag(next.openErrors, conversationId, undefined) };
    });
    if (onScreenConversation() === conversationId) useRouter.getState().go({ name: 'home' });
    relax();
  },

  async retry(conversationId) {
    // The core repeats the last turn itself: the owner's message is neither added again nor sent twice.
    const state = data();
    if (state.streaming[conversationId] || state.sending[conversationId]) {
      showBusy();
      return;
    }
    const last = [...(state.byId[conversationId]?.messages ?? [])].reverse().find((m) => m.role === 'user');
    const source: MessageSource = last?.source ?? 'text';
    update((s) => ({ ...s, sending: { ...s.sending, [conversationId]: true } }));
    applyEffects([{ type: 'avatar', change: 'activity' }, { type: 'avatar', change: 'think' }]);
    try {
      const answer = await invoke('chat_retry', { conversationId });
      update((s) => withAnswer(s, conversationId, answer.assistantMessageId, source));
    } catch (failure) {
      update((s) => withoutActivity(s, conversationId, { streaming: false, sending: true }));
      relax();
      const error = toIpcError(failure);
      if (error.code === 'busy') showBusy();
      else if (error.code === 'not_connected') {
        showNotConnected(error.message);
        void useClaudeStatus.getState().load(true);
      } else toast.error('Message not sent', { description: error.message });
    }
  },
}));

async function updateEntry(
  id: string,
  before: ConversationMeta,
  change: Partial<ConversationMeta>,
  args: { title: string | null; pinned: boolean | null },
  failureTitle: string,
): Promise<void> {
  update((s) => withEntry(s, { ...before, ...change }));
  try {
    const entry = await invoke('conversation_update', { id, ...args });
    update((s) => withEntry(s, entry));
  } catch (failure) {
    update((s) => withEntry(s, before));
    toast.error(failureTitle, { description: errorMessage(failure) });
  }
}

/** The core took the turn: its answer streams under `answerId` unless its events already ended it. */
function withAnswer(s: ChatData, id: string, answerId: string, source: MessageSource): ChatData {
  const sources = s.book.messageSource;
  const next = withBook(s, { messageSource: sources[answerId] ? sources : { ...sources, [answerId]: source } });
  const reply = next.byId[id]?.messages.find((m) => m.id === answerId);
  const finished = reply !== undefined && reply.status !== 'streaming';
  return {
    ...next,
    streaming: next.streaming[id] || finished ? next.streaming : { ...next.streaming, [id]: answerId },
    sending: withFlag(next.sending, id, undefined),
  };
}

async function sendHeld(input: SendInput, text: string, attachments: Attachment[], source: MessageSource): Promise<string> {
  const claude = useClaudeStatus.getState();
  if (claude.knownReady() === false && (await claude.isReady()) === false) {
    const now = useClaudeStatus.getState();
    showNotConnected(claudeStatusLine(now.status, now.error));
    throw new IpcError('not_connected', 'Connect Claude to start chatting.');
  }

  let conversationId = input.conversationId ?? null;
  if (conversationId) {
    const state = data();
    if (state.streaming[conversationId] || state.sending[conversationId]) {
      if (source === 'text') showBusy();
      throw new IpcError('busy', 'Orvo is still replying in this conversation.');
    }
    if (!state.byId[conversationId]) {
      const id = conversationId;
      update((s) => withBook(s, { needsRead: flag(s.book.needsRead, id, true) }));
      void useChat.getState().open(id);
    }
  } else {
    try {
      conversationId = (await useChat.getState().create(input.projectId ?? null)).id;
    } catch (failure) {
      toast.error("Couldn't start a new conversation", { description: errorMessage(failure) });
      applyEffects([{ type: 'avatar', change: 'confused' }]);
      throw toIpcError(failure);
    }
  }
  const id = conversationId;

  const local: ChatMessage = {
    id: `local-${uuidv4()}`,
    role: 'user',
    createdAt: new Date().toISOString(),
    blocks: text ? [{ type: 'text', text }] : [],
    attachments,
    status: 'complete',
    source,
  };
  update((s) => {
    const next = withConversation(s, id, Date.now(), (c) => ({ ...c, messages: [...c.messages, local] }));
    return withBook({ ...next, sending: { ...next.sending, [id]: true } }, {
      lastSendSource: { ...next.book.lastSendSource, [id]: source },
    });
  });

  if (input.navigate === true || (input.navigate === undefined && source === 'text')) {
    useRouter.getState().go({ name: 'chat', conversationId: id });
  }
  applyEffects([{ type: 'avatar', change: 'activity' }, { type: 'avatar', change: 'think' }]);

  try {
    const answer = await invoke('chat_send', {
      input: { conversationId: id, text, attachments, source, model: input.model ?? null },
    });
    update((s) => {
      const next = withConversation(s, id, Date.now(), (c) => {
        const hasCoreCopy = c.messages.some((m) => m.id === answer.userMessageId);
        return {
          ...c,
          messages: hasCoreCopy
            ? c.messages.filter((m) => m.id !== local.id)
            : c.messages.map((m) => (m.id === local.id ? { ...m, id: answer.userMessageId } : m)),
        };
      });
      return withAnswer(next, id, answer.assistantMessageId, source);
    });
    return id;
  } catch (failure) {
    const error = toIpcError(failure);
    if (error.code === 'not_found') {
      update((s) => withoutConversation(s, id));
    } else {
      update((s) =>
        withoutActivity(
          withConversation(s, id, Date.now(), (c) => ({ ...c, messages: c.messages.filter((m) => m.id !== local.id) })),
          id,
          { streaming: false, sending: true },
        ),
      );
    }
    relax();
    if (error.code === 'not_connected') {
      showNotConnected(error.message);
      void useClaudeStatus.getState().load(true);
    } else if (source !== 'voice') {
      if (error.code === 'busy') showBusy();
      else if (error.code === 'no_backend') {
        toast.error("Orvo's engine isn't running", { id: 'no-backend', description: error.message });
      } else {
        toast.error('Message not sent', { description: error.message });
        applyEffects([{ type: 'avatar', change: 'confused' }]);
      }
    }
    throw error;
  }
}

export function onAssistantText(listener: (event: AssistantTextEvent) => void): () => void {
  const listeners = runtime().textListeners;
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function onAssistantDone(listener: (event: AssistantDoneEvent) => void): () => void {
  const listeners = runtime().doneListeners;
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Applies `chat://event` for the life of the page, from before any screen mounts. */
export function followChatEvents(): void {
  const rt = runtime();
  if (rt.unfollow) return;
  rt.unfollow = subscribe(EVENTS.chat, applyChatEvent);
}

/** Test hook: forget everything the window holds. */
export function resetChatStore(): void {
  const rt = runtime();
  cancelFlush(rt);
  rt.unfollow?.();
  useChat.setState({ ...initialChatData(), runtime: initialRuntime() });
}
