// The window's conversations: the list, the loaded conversations with their messages, and the streamed
// chat events applied to them. Sends show the user's message at once; deltas are applied in batches.
import { create } from 'zustand';
import { errorMessage, EVENTS, invokeCommand, IpcError, subscribe, toIpcError } from '../ipc';
import { uuidv4 } from '../lib/uuid';
import type {
  Attachment,
  ChatEvent,
  ChatMessage,
  Conversation,
  ConversationMeta,
  MessageBlock,
  MessageSource,
} from '../types/chat';
import { relaxAvatar, useAvatarMood } from './avatarMood';
import { claudeStatusLine, useClaudeStatus } from './claudeStatus';
import { useRouter } from './router';
import { toast } from './toasts';

export interface SendInput {
  conversationId?: string | null;
  text: string;
  attachments?: Attachment[];
  source?: MessageSource;
  projectId?: string | null;
  model?: string | null;
  navigate?: boolean;
}

export interface AssistantTextEvent {
  conversationId: string;
  messageId: string;
  delta: string;
  source: MessageSource;
}

export interface AssistantDoneEvent {
  conversationId: string;
  message: ChatMessage;
  source: MessageSource;
}

interface ChatState {
  conversations: ConversationMeta[];
  loaded: boolean;
  listError: string | null;
  byId: Record<string, Conversation>;
  streaming: Record<string, string | null>;
  sending: Record<string, boolean>;
  openErrors: Record<string, string>;
  /** What a streaming reply is waiting for (for instance Claude Code retrying), by message id. */
  notices: Record<string, string>;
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
  happyEveryMs: 20000,
};

const TITLE_MAX = 120;

// Bookkeeping beside the store, for the life of the window.
const lastSendSource = new Map<string, MessageSource>();
const messageSource = new Map<string, MessageSource>();
const firstDeltaSeen = new Set<string>();
const reportedDone = new Set<string>();
const needsRead = new Set<string>();
const opening = new Map<string, Promise<Conversation | null>>();
const deleted = new Set<string>();
const lastEventAt = new Map<string, number>();
const stopFollowUps = new Set<string>();
const newSendKeys = new Set<string>();
let lastHappyFlash = Number.NEGATIVE_INFINITY;

type DeltaEvent = Extract<ChatEvent, { type: 'textDelta' | 'thinkingDelta' | 'toolStart' | 'toolEnd' }>;
let deltaQueue: DeltaEvent[] = [];
let flushFrame: number | null = null;
let flushTimer: ReturnType<typeof setTimeout> | null = null;

const textListeners = new Set<(event: AssistantTextEvent) => void>();
const doneListeners = new Set<(event: AssistantDoneEvent) => void>();

function timeValue(text: string | undefined): number {
  const ms = text ? Date.parse(text) : NaN;
  return Number.isFinite(ms) ? ms : 0;
}

export function sortConversations(list: ConversationMeta[]): ConversationMeta[] {
  return [...list].sort((a, b) => {
    if (a.pinned !== b.pinned) return a.pinned ? -1 : 1;
    return timeValue(b.updatedAt) - timeValue(a.updatedAt);
  });
}

function metaOf(conversation: Conversation | ConversationMeta): ConversationMeta {
  const { messages: _messages, ...meta } = conversation as Conversation;
  return meta;
}

function placeholderFor(id: string, entry?: ConversationMeta): Conversation {
  if (entry) return { ...entry, messages: [] };
  const now = new Date().toISOString();
  return {
    id,
    title: 'New conversation',
    createdAt: now,
    updatedAt: now,
    projectId: null,
    pinned: false,
    messageCount: 0,
    preview: '',
    claudeSessionId: null,
    cwd: '',
    model: null,
    messages: [],
  };
}

function sourceOf(messageId: string, conversationId: string): MessageSource {
  return messageSource.get(messageId) ?? lastSendSource.get(conversationId) ?? 'text';
}

function onScreen(conversationId: string): boolean {
  const route = useRouter.getState().route;
  return route.name === 'chat' && route.conversationId === conversationId;
}

/** Merges one message: same id replaces; a core user message replaces the first local one; else appended. */
function mergeMessage(messages: ChatMessage[], message: ChatMessage): ChatMessage[] {
  const same = messages.findIndex((m) => m.id === message.id);
  if (same >= 0) return messages.map((m, i) => (i === same ? message : m));
  if (message.role === 'user') {
    const local = messages.findIndex((m) => m.role === 'user' && m.id.startsWith('local-'));
    if (local >= 0) return messages.map((m, i) => (i === local ? message : m));
  }
  return [...messages, message];
}

function notifyDone(conversationId: string, message: ChatMessage): void {
  if (reportedDone.has(message.id)) return;
  reportedDone.add(message.id);
  const source = sourceOf(message.id, conversationId);
  messageSource.delete(message.id);
  firstDeltaSeen.delete(message.id);
  for (const listener of [...doneListeners]) {
    try {
      listener({ conversationId, message, source });
    } catch (failure) {
      console.error('onAssistantDone listener failed', failure);
    }
  }
}

function notifyText(event: AssistantTextEvent): void {
  for (const listener of [...textListeners]) {
    try {
      listener(event);
    } catch (failure) {
      console.error('onAssistantText listener failed', failure);
    }
  }
}

function anyStreaming(): boolean {
  return Object.values(useChat.getState().streaming).some(Boolean);
}

function relax(): void {
  relaxAvatar(anyStreaming());
}

function upsertEntry(list: ConversationMeta[], entry: ConversationMeta): ConversationMeta[] {
  const index = list.findIndex((c) => c.id === entry.id);
  const next = index >= 0 ? list.map((c, i) => (i === index ? entry : c)) : [...list, entry];
  return sortConversations(next);
}

function insertConversation(meta: ConversationMeta): void {
  const state = useChat.getState();
  useChat.setState({
    conversations: upsertEntry(state.conversations, meta),
    byId: { ...state.byId, [meta.id]: state.byId[meta.id] ?? { ...meta, messages: [] } },
  });
}

function setConversation(id: string, change: (conversation: Conversation) => Conversation): void {
  const state = useChat.getState();
  const current = state.byId[id] ?? placeholderFor(id, state.conversations.find((c) => c.id === id));
  useChat.setState({ byId: { ...state.byId, [id]: change(current) } });
}

function withFlag<T>(map: Record<string, T>, id: string, value: T | undefined): Record<string, T> {
  const next = { ...map };
  if (value === undefined) delete next[id];
  else next[id] = value;
  return next;
}

function clearActivity(id: string, options: { streaming: boolean; sending: boolean }): void {
  const state = useChat.getState();
  useChat.setState({
    streaming: options.streaming ? withFlag(state.streaming, id, undefined) : state.streaming,
    sending: options.sending ? withFlag(state.sending, id, undefined) : state.sending,
  });
}

/** Makes sure the window holds the conversation; one it does not know is read from the core. */
function ensureAvailable(id: string): void {
  if (useChat.getState().byId[id]) return;
  needsRead.add(id);
  setConversation(id, (c) => c);
  queueMicrotask(() => void useChat.getState().open(id));
}

// ---- delta batching ----

function scheduleFlush(): void {
  if (flushTimer !== null) return;
  flushTimer = setTimeout(flushDeltas, CHAT_TIMING.deltaFlushMs);
  if (typeof requestAnimationFrame === 'function') flushFrame = requestAnimationFrame(() => flushDeltas());
}

function appendText(blocks: MessageBlock[], kind: 'text' | 'thinking', text: string): void {
  const last = blocks[blocks.length - 1];
  if (last && last.type === kind) blocks[blocks.length - 1] = { ...last, text: last.text + text };
  else blocks.push({ type: kind, text });
}

export function flushDeltas(): void {
  if (flushTimer !== null) clearTimeout(flushTimer);
  if (flushFrame !== null && typeof cancelAnimationFrame === 'function') cancelAnimationFrame(flushFrame);
  flushTimer = null;
  flushFrame = null;
  const queue = deltaQueue;
  deltaQueue = [];
  if (queue.length === 0) return;

  const byId = useChat.getState().byId;
  const conversations = new Map<string, Conversation>();
  const messages = new Map<string, ChatMessage>();
  for (const event of queue) {
    let conversation = conversations.get(event.conversationId);
    if (!conversation) {
      const held = byId[event.conversationId];
      if (!held) continue;
      conversation = { ...held, messages: [...held.messages] };
      conversations.set(event.conversationId, conversation);
    }
    const key = `${event.conversationId}\u0000${event.messageId}`;
    let message = messages.get(key);
    if (!message) {
      const index = conversation.messages.findIndex((m) => m.id === event.messageId);
      if (index < 0) continue;
      message = { ...conversation.messages[index], blocks: [...conversation.messages[index].blocks] };
      conversation.messages[index] = message;
      messages.set(key, message);
    }
    if (message.status !== 'streaming') continue;
    const blocks = message.blocks;
    switch (event.type) {
      case 'textDelta':
        appendText(blocks, 'text', event.text);
        break;
      case 'thinkingDelta':
        appendText(blocks, 'thinking', event.text);
        break;
      case 'toolStart': {
        const index = blocks.findIndex((b) => b.type === 'tool' && b.id === event.block.id);
        if (index >= 0) blocks[index] = event.block;
        else blocks.push(event.block);
        break;
      }
      case 'toolEnd': {
        const index = blocks.findIndex((b) => b.type === 'tool' && b.id === event.toolId);
        if (index >= 0) {
          const tool = blocks[index] as Extract<MessageBlock, { type: 'tool' }>;
          blocks[index] = { ...tool, status: event.status, ...(event.output !== undefined ? { output: event.output } : {}) };
        }
        break;
      }
    }
  }
  if (conversations.size === 0) return;
  useChat.setState({ byId: { ...useChat.getState().byId, ...Object.fromEntries(conversations) } });
}

// ---- events ----

export function applyChatEvent(event: ChatEvent): void {
  const conversationId = event.type === 'conversationUpdated' ? event.conversation.id : event.conversationId;
  const avatar = useAvatarMood.getState();

  if (deleted.has(conversationId)) {
    if (event.type === 'assistantDone') {
      notifyDone(conversationId, event.message);
      relax();
    } else if (event.type === 'error' && event.messageId) {
      notifyDone(conversationId, errorPlaceholder(event.messageId, event.error));
      relax();
    }
    return;
  }
  if (event.type !== 'conversationUpdated') lastEventAt.set(conversationId, Date.now());

  if (event.type !== 'conversationUpdated' && event.type !== 'notice' && event.type !== 'session') {
    const messageId = 'messageId' in event ? event.messageId : 'message' in event ? event.message.id : null;
    if (messageId && useChat.getState().notices[messageId] !== undefined) {
      useChat.setState({ notices: withFlag(useChat.getState().notices, messageId, undefined) });
    }
  }

  switch (event.type) {
    case 'notice':
      useChat.setState({ notices: { ...useChat.getState().notices, [event.messageId]: event.text } });
      return;
    case 'textDelta': {
      deltaQueue.push(event);
      scheduleFlush();
      if (!firstDeltaSeen.has(event.messageId)) {
        firstDeltaSeen.add(event.messageId);
        if (avatar.state === 'thinking') avatar.setState('idle');
      }
      notifyText({
        conversationId,
        messageId: event.messageId,
        delta: event.text,
        source: sourceOf(event.messageId, conversationId),
      });
      return;
    }
    case 'thinkingDelta':
    case 'toolStart':
    case 'toolEnd':
      deltaQueue.push(event);
      scheduleFlush();
      return;
    default:
      break;
  }

  // Anything else first applies the queued deltas, so no delta lands after a later event.
  flushDeltas();
  const state = useChat.getState();

  switch (event.type) {
    case 'conversationUpdated': {
      const held = state.byId[conversationId];
      useChat.setState({
        conversations: upsertEntry(state.conversations, event.conversation),
        byId: held ? { ...state.byId, [conversationId]: { ...held, ...event.conversation, messages: held.messages } } : state.byId,
      });
      return;
    }
    case 'session': {
      const entry = state.conversations.find((c) => c.id === conversationId);
      const held = state.byId[conversationId];
      const model = event.model ?? entry?.model ?? held?.model ?? null;
      useChat.setState({
        conversations: entry
          ? state.conversations.map((c) => (c.id === conversationId ? { ...c, claudeSessionId: event.sessionId, model } : c))
          : state.conversations,
        byId: held ? { ...state.byId, [conversationId]: { ...held, claudeSessionId: event.sessionId, model } } : state.byId,
      });
      return;
    }
    case 'userMessage': {
      ensureAvailable(conversationId);
      lastSendSource.set(conversationId, event.message.source ?? 'text');
      setConversation(conversationId, (c) => ({ ...c, messages: mergeMessage(c.messages, event.message) }));
      return;
    }
    case 'assistantStart': {
      const message = event.message;
      if (!messageSource.has(message.id)) {
        messageSource.set(message.id, lastSendSource.get(conversationId) ?? message.source ?? 'text');
      }
      reportedDone.delete(message.id);
      ensureAvailable(conversationId);
      setConversation(conversationId, (c) => ({ ...c, messages: mergeMessage(c.messages, message) }));
      const after = useChat.getState();
      useChat.setState({
        streaming: { ...after.streaming, [conversationId]: message.id },
        sending: withFlag(after.sending, conversationId, undefined),
      });
      if (useAvatarMood.getState().state === 'idle' && message.blocks.length === 0) avatar.setState('thinking');
      return;
    }
    case 'assistantDone': {
      const message = event.message;
      setConversation(conversationId, (c) => ({ ...c, messages: mergeMessage(c.messages, message) }));
      clearActivity(conversationId, { streaming: true, sending: true });
      relax();
      const mood = useAvatarMood.getState();
      if (message.status === 'error' && !reportedDone.has(message.id)) mood.flash('confused');
      const source = sourceOf(message.id, conversationId);
      const now = Date.now();
      if (message.status === 'complete' && source !== 'voice' && mood.state === 'idle' && now - lastHappyFlash >= CHAT_TIMING.happyEveryMs) {
        lastHappyFlash = now;
        mood.flash('happy', CHAT_TIMING.happyFlashMs);
      }
      notifyDone(conversationId, message);
      return;
    }
    case 'error': {
      const held = state.byId[conversationId];
      const found = event.messageId ? held?.messages.find((m) => m.id === event.messageId) : undefined;
      let failed: ChatMessage | undefined;
      if (found) {
        failed = { ...found, status: 'error', error: event.error };
        setConversation(conversationId, (c) => ({ ...c, messages: c.messages.map((m) => (m.id === found.id ? failed! : m)) }));
      }
      clearActivity(conversationId, { streaming: true, sending: true });
      relax();
      useAvatarMood.getState().flash('confused');
      const visible = onScreen(conversationId);
      if (!found || !visible) {
        toast.error("Orvo couldn't finish that reply", {
          description: event.error,
          action: visible
            ? undefined
            : { label: 'Open', onClick: () => useRouter.getState().go({ name: 'chat', conversationId }) },
        });
      }
      notifyDone(conversationId, failed ?? errorPlaceholder(event.messageId ?? `error-${uuidv4()}`, event.error));
      return;
    }
  }
}

function errorPlaceholder(id: string, error: string): ChatMessage {
  return { id, role: 'assistant', createdAt: new Date().toISOString(), blocks: [], attachments: [], status: 'error', error };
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

// ---- the store ----

export const useChat = create<ChatState>()((set, get) => ({
  conversations: [],
  loaded: false,
  listError: null,
  byId: {},
  streaming: {},
  sending: {},
  openErrors: {},
  notices: {},

  async loadList() {
    try {
      const fromCore = await invokeCommand<ConversationMeta[]>('conversations_list');
      const held = new Map(get().conversations.map((c) => [c.id, c]));
      const merged = (Array.isArray(fromCore) ? fromCore : []).map((entry) => {
        const mine = held.get(entry.id);
        held.delete(entry.id);
        return mine && timeValue(mine.updatedAt) > timeValue(entry.updatedAt) ? mine : entry;
      });
      set({ conversations: sortConversations([...merged, ...held.values()]), loaded: true, listError: null });
    } catch (failure) {
      set({ loaded: true, listError: errorMessage(failure) });
    }
  },

  open(id) {
    const held = get().byId[id];
    if (held && !needsRead.has(id)) return Promise.resolve(held);
    const running = opening.get(id);
    if (running) return running;
    const read = (async () => {
      try {
        const fromCore = await invokeCommand<Conversation>('conversation_get', { id });
        const state = get();
        const mine = state.byId[id];
        const coreIds = new Set(fromCore.messages.map((m) => m.id));
        const mineById = new Map((mine?.messages ?? []).map((m) => [m.id, m]));
        const messages = fromCore.messages.map((m) => {
          const copy = mineById.get(m.id);
          return copy && copy.status === 'streaming' ? copy : m;
        });
        for (const m of mine?.messages ?? []) if (!coreIds.has(m.id)) messages.push(m);
        const conversation: Conversation = { ...fromCore, messages };
        needsRead.delete(id);
        set({
          byId: { ...state.byId, [id]: conversation },
          conversations: upsertEntry(state.conversations, metaOf(conversation)),
          openErrors: withFlag(state.openErrors, id, undefined),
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
    const meta = await invokeCommand<ConversationMeta>('conversation_create', { projectId, title: null });
    insertConversation(meta);
    return meta;
  },

  async send(input) {
    const text = input.text.trim();
    const attachments = input.attachments ?? [];
    const source: MessageSource = input.source ?? 'text';
    if (!text && attachments.length === 0) throw new IpcError('empty', 'Type a message or attach a file first.');

    let newKey: string | null = null;
    if (!input.conversationId) {
      newKey = [input.projectId ?? '', text, ...attachments.map((a) => a.id)].join('\u0000');
      if (newSendKeys.has(newKey)) throw new IpcError('busy', 'That message is already on its way.');
      newSendKeys.add(newKey);
    }
    try {
      return await sendHeld(input, text, attachments, source);
    } finally {
      if (newKey !== null) newSendKeys.delete(newKey);
    }
  },

  async stop(conversationId) {
    const noted = get().streaming[conversationId] ?? null;
    const stoppedAt = Date.now();
    try {
      await invokeCommand('chat_stop', { conversationId });
    } catch (failure) {
      toast.error("Couldn't stop the reply", { description: errorMessage(failure) });
      return;
    }
    if (!noted || stopFollowUps.has(conversationId)) return;
    stopFollowUps.add(conversationId);
    const check = () => {
      if (get().streaming[conversationId] !== noted) {
        stopFollowUps.delete(conversationId);
        return;
      }
      const now = Date.now();
      const quietSince = Math.max(stoppedAt, lastEventAt.get(conversationId) ?? 0);
      if (now - stoppedAt >= CHAT_TIMING.stopQuietMs && now - quietSince >= CHAT_TIMING.stopQuietMs) {
        stopFollowUps.delete(conversationId);
        markStopped(conversationId, noted);
        return;
      }
      if (now - stoppedAt >= CHAT_TIMING.stopGiveUpMs) {
        stopFollowUps.delete(conversationId);
        return;
      }
      invokeCommand('chat_stop', { conversationId }).catch(() => {});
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
      await invokeCommand('chat_stop', { conversationId }).catch(() => {});
    }
    try {
      await invokeCommand('conversation_delete', { id: conversationId });
    } catch (failure) {
      toast.error("Couldn't delete the conversation", { description: errorMessage(failure) });
      throw toIpcError(failure);
    }
    deleted.add(conversationId);
    dropConversation(conversationId);
    lastSendSource.delete(conversationId);
    lastEventAt.delete(conversationId);
    needsRead.delete(conversationId);
    stopFollowUps.delete(conversationId);
    set({ openErrors: withFlag(get().openErrors, conversationId, undefined) });
    if (onScreen(conversationId)) useRouter.getState().go({ name: 'home' });
    relax();
  },

  async retry(conversationId) {
    // The core repeats the last turn itself: the owner's message is neither added again nor sent twice.
    const state = get();
    if (state.streaming[conversationId] || state.sending[conversationId]) {
      showBusy();
      return;
    }
    useChat.setState({ sending: { ...state.sending, [conversationId]: true } });
    useAvatarMood.getState().activity();
    try {
      const answer = await invokeCommand<{ userMessageId: string; assistantMessageId: string }>('chat_retry', { conversationId });
      if (!messageSource.has(answer.assistantMessageId)) messageSource.set(answer.assistantMessageId, 'text');
      const after = useChat.getState();
      const reply = after.byId[conversationId]?.messages.find((m) => m.id === answer.assistantMessageId);
      const finished = reply !== undefined && reply.status !== 'streaming';
      useChat.setState({
        streaming:
          after.streaming[conversationId] || finished ? after.streaming : { ...after.streaming, [conversationId]: answer.assistantMessageId },
        sending: withFlag(after.sending, conversationId, undefined),
      });
    } catch (failure) {
      clearActivity(conversationId, { streaming: false, sending: true });
      relax();
      const error = toIpcError(failure);
      if (error.code === 'busy') showBusy();
      else if (error.code === 'not_connected') showNotConnected(error.message);
      else toast.error('Message not sent', { description: error.message });
    }
  },
}));

function dropConversation(id: string): void {
  const state = useChat.getState();
  const { [id]: _gone, ...byId } = state.byId;
  useChat.setState({
    conversations: state.conversations.filter((c) => c.id !== id),
    byId,
    streaming: withFlag(state.streaming, id, undefined),
    sending: withFlag(state.sending, id, undefined),
  });
}

async function updateEntry(
  id: string,
  before: ConversationMeta,
  change: Partial<ConversationMeta>,
  args: { title: string | null; pinned: boolean | null },
  failureTitle: string,
): Promise<void> {
  const applyEntry = (entry: ConversationMeta) => {
    const state = useChat.getState();
    const held = state.byId[id];
    useChat.setState({
      conversations: upsertEntry(state.conversations, entry),
      byId: held ? { ...state.byId, [id]: { ...held, ...entry, messages: held.messages } } : state.byId,
    });
  };
  applyEntry({ ...before, ...change });
  try {
    applyEntry(await invokeCommand<ConversationMeta>('conversation_update', { id, ...args }));
  } catch (failure) {
    applyEntry(before);
    toast.error(failureTitle, { description: errorMessage(failure) });
  }
}

function markStopped(conversationId: string, messageId: string): void {
  flushDeltas();
  const held = useChat.getState().byId[conversationId];
  const found = held?.messages.find((m) => m.id === messageId);
  const stopped: ChatMessage = found
    ? { ...found, status: 'stopped' }
    : { id: messageId, role: 'assistant', createdAt: new Date().toISOString(), blocks: [], attachments: [], status: 'stopped' };
  if (found) {
    setConversation(conversationId, (c) => ({ ...c, messages: c.messages.map((m) => (m.id === messageId ? stopped : m)) }));
  }
  clearActivity(conversationId, { streaming: true, sending: true });
  relax();
  notifyDone(conversationId, stopped);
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
    const state = useChat.getState();
    if (state.streaming[conversationId] || state.sending[conversationId]) {
      if (source === 'text') showBusy();
      throw new IpcError('busy', 'Orvo is still replying in this conversation.');
    }
    if (!state.byId[conversationId]) {
      needsRead.add(conversationId);
      void useChat.getState().open(conversationId);
    }
  } else {
    try {
      conversationId = (await useChat.getState().create(input.projectId ?? null)).id;
    } catch (failure) {
      toast.error("Couldn't start a new conversation", { description: errorMessage(failure) });
      useAvatarMood.getState().flash('confused');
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
  setConversation(id, (c) => ({ ...c, messages: [...c.messages, local] }));
  useChat.setState({ sending: { ...useChat.getState().sending, [id]: true } });
  lastSendSource.set(id, source);

  if (input.navigate === true || (input.navigate === undefined && source === 'text')) {
    useRouter.getState().go({ name: 'chat', conversationId: id });
  }
  useAvatarMood.getState().activity();
  useAvatarMood.getState().setState('thinking');

  try {
    const answer = await invokeCommand<{ userMessageId: string; assistantMessageId: string }>('chat_send', {
      input: { conversationId: id, text, attachments, source, model: input.model ?? null },
    });
    if (!messageSource.has(answer.assistantMessageId)) messageSource.set(answer.assistantMessageId, source);
    setConversation(id, (c) => {
      const hasCoreCopy = c.messages.some((m) => m.id === answer.userMessageId);
      return {
        ...c,
        messages: hasCoreCopy
          ? c.messages.filter((m) => m.id !== local.id)
          : c.messages.map((m) => (m.id === local.id ? { ...m, id: answer.userMessageId } : m)),
      };
    });
    const state = useChat.getState();
    const reply = state.byId[id]?.messages.find((m) => m.id === answer.assistantMessageId);
    const finished = reply !== undefined && reply.status !== 'streaming';
    useChat.setState({
      streaming: state.streaming[id] || finished ? state.streaming : { ...state.streaming, [id]: answer.assistantMessageId },
      sending: withFlag(state.sending, id, undefined),
    });
    return id;
  } catch (failure) {
    const error = toIpcError(failure);
    if (error.code === 'not_found') {
      dropConversation(id);
    } else {
      setConversation(id, (c) => ({ ...c, messages: c.messages.filter((m) => m.id !== local.id) }));
      clearActivity(id, { streaming: false, sending: true });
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
        useAvatarMood.getState().flash('confused');
      }
    }
    throw error;
  }
}

export function onAssistantText(listener: (event: AssistantTextEvent) => void): () => void {
  textListeners.add(listener);
  return () => textListeners.delete(listener);
}

export function onAssistantDone(listener: (event: AssistantDoneEvent) => void): () => void {
  doneListeners.add(listener);
  return () => doneListeners.delete(listener);
}

let followed = false;

/** Applies `chat://event` for the life of the page, from before any screen mounts. */
export function followChatEvents(): void {
  if (followed) return;
  followed = true;
  subscribe<ChatEvent>(EVENTS.chat, applyChatEvent);
}

/** Test hook: forget everything the window holds. */
export function resetChatStore(): void {
  for (const s of [lastSendSource, messageSource, opening, lastEventAt]) s.clear();
  for (const s of [firstDeltaSeen, reportedDone, needsRead, deleted, stopFollowUps, newSendKeys]) s.clear();
  textListeners.clear();
  doneListeners.clear();
  lastHappyFlash = Number.NEGATIVE_INFINITY;
  deltaQueue = [];
  if (flushTimer !== null) clearTimeout(flushTimer);
  flushTimer = null;
  flushFrame = null;
  followed = false;
  useChat.setState({ conversations: [], loaded: false, listError: null, byId: {}, streaming: {}, sending: {}, openErrors: {}, notices: {} });
}
