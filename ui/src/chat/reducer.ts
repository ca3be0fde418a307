// The chat's state change, pure: (state, input) → {next, effects}. The state holds the window's
// conversations and all bookkeeping of the stream; effects (toasts, avatar, listeners, reads) are
// described here and carried out by the one caller in the store.
import type { AvatarState } from '../app/avatarMood';
import type { ChatEvent, ChatMessage, Conversation, ConversationMeta, MessageBlock, MessageSource } from './types';

export type DeltaEvent = Extract<ChatEvent, { type: 'textDelta' | 'thinkingDelta' | 'toolStart' | 'toolEnd' }>;

type Flags = Record<string, true>;

/** What the window remembers about the stream beside what it shows. */
export interface ChatBook {
  lastSendSource: Record<string, MessageSource>; // by conversation
  messageSource: Record<string, MessageSource>; // by assistant message
  firstDeltaSeen: Flags; // by message
  reportedDone: Flags; // by message
  needsRead: Flags; // by conversation: held as a placeholder, to be read from the core
  deleted: Flags; // by conversation
  lastEventAt: Record<string, number>; // by conversation
  stopFollowUps: Flags; // by conversation
  newSendKeys: Flags; // first messages of new conversations on their way
  lastHappyFlash: number;
  pending: DeltaEvent[]; // deltas not yet applied
}

export interface ChatData {
  conversations: ConversationMeta[];
  loaded: boolean;
  listError: string | null;
  byId: Record<string, Conversation>;
  streaming: Record<string, string | null>;
  sending: Record<string, boolean>;
  openErrors: Record<string, string>;
  /** What a streaming reply is waiting for (Claude Code retrying, for instance), by message id. */
  notices: Record<string, string>;
  book: ChatBook;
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

export type AvatarEffect = 'stopThinking' | 'startThinking' | 'think' | 'activity' | 'confused' | 'happy';

export type ChatEffect =
  | { type: 'avatar'; change: AvatarEffect }
  | { type: 'errorToast'; title: string; description: string; openConversation?: string }
  | { type: 'text'; event: AssistantTextEvent }
  | { type: 'done'; event: AssistantDoneEvent }
  | { type: 'read'; conversationId: string }
  | { type: 'scheduleFlush' };

/** What the core streams, plus the window's own: apply queued deltas, and mark a reply stopped. */
export type ChatInput =
  | ChatEvent
  | { type: 'flush' }
  | { type: 'stopped'; conversationId: string; messageId: string };

/** The world as the reducer may see it: the time, the avatar's state, the conversation on screen, new ids. */
export interface ChatContext {
  now: number;
  mood: AvatarState;
  onScreen: string | null;
  newId: () => string;
}

export interface ChatStep {
  next: ChatData;
  effects: ChatEffect[];
}

export const HAPPY_FLASH = { everyMs: 20000 };

export function initialChatData(): ChatData {
  return {
    conversations: [],
    loaded: false,
    listError: null,
    byId: {},
    streaming: {},
    sending: {},
    openErrors: {},
    notices: {},
    book: {
      lastSendSource: {},
      messageSource: {},
      firstDeltaSeen: {},
      reportedDone: {},
      needsRead: {},
      deleted: {},
      lastEventAt: {},
      stopFollowUps: {},
      newSendKeys: {},
      lastHappyFlash: Number.NEGATIVE_INFINITY,
      pending: [],
    },
  };
}

// ---- small pure helpers, shared with the store's own actions ----

function timeValue(text: string | undefined): number {
  const ms = text ? Date.parse(text) : NaN;
  return Number.isFinite(ms) ? ms : 0;
}

export function newerThan(a: ConversationMeta, b: ConversationMeta): boolean {
  return timeValue(a.updatedAt) > timeValue(b.updatedAt);
}

export function sortConversations(list: ConversationMeta[]): ConversationMeta[] {
  return [...list].sort((a, b) => {
    if (a.pinned !== b.pinned) return a.pinned ? -1 : 1;
    return timeValue(b.updatedAt) - timeValue(a.updatedAt);
  });
}

export function withFlag<T>(map: Record<string, T>, id: string, value: T | undefined): Record<string, T> {
  const next = { ...map };
  if (value === undefined) delete next[id];
  else next[id] = value;
  return next;
}

export function withBook(state: ChatData, change: Partial<ChatBook>): ChatData {
  return { ...state, book: { ...state.book, ...change } };
}

export function placeholderFor(id: string, now: number, entry?: ConversationMeta): Conversation {
  if (entry) return { ...entry, messages: [] };
  const at = new Date(now).toISOString();
  return {
    id,
    title: 'New conversation',
    createdAt: at,
    updatedAt: at,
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

export function upsertEntry(list: ConversationMeta[], entry: ConversationMeta): ConversationMeta[] {
  const index = list.findIndex((c) => c.id === entry.id);
  const next = index >= 0 ? list.map((c, i) => (i === index ? entry : c)) : [...list, entry];
  return sortConversations(next);
}

/** The list entry and the held conversation take `entry`; the held messages stay. */
export function withEntry(state: ChatData, entry: ConversationMeta): ChatData {
  const held = state.byId[entry.id];
  return {
    ...state,
    conversations: upsertEntry(state.conversations, entry),
    byId: held ? { ...state.byId, [entry.id]: { ...held, ...entry, messages: held.messages } } : state.byId,
  };
}

export function withConversation(
  state: ChatData,
  id: string,
  now: number,
  change: (conversation: Conversation) => Conversation,
): ChatData {
  const current = state.byId[id] ?? placeholderFor(id, now, state.conversations.find((c) => c.id === id));
  return { ...state, byId: { ...state.byId, [id]: change(current) } };
}

export function withoutActivity(state: ChatData, id: string, options: { streaming: boolean; sending: boolean }): ChatData {
  return {
    ...state,
    streaming: options.streaming ? withFlag(state.streaming, id, undefined) : state.streaming,
    sending: options.sending ? withFlag(state.sending, id, undefined) : state.sending,
  };
}

export function withoutConversation(state: ChatData, id: string): ChatData {
  const { [id]: _gone, ...byId } = state.byId;
  return {
    ...state,
    conversations: state.conversations.filter((c) => c.id !== id),
    byId,
    streaming: withFlag(state.streaming, id, undefined),
    sending: withFlag(state.sending, id, undefined),
  };
}

export function anyStreaming(state: ChatData): boolean {
  return Object.values(state.streaming).some(Boolean);
}

export function sourceOf(book: ChatBook, messageId: string, conversationId: string): MessageSource {
  return book.messageSource[messageId] ?? book.lastSendSource[conversationId] ?? 'text';
}

export function errorPlaceholder(id: string, error: string, now: number): ChatMessage {
  return { id, role: 'assistant', createdAt: new Date(now).toISOString(), blocks: [], attachments: [], status: 'error', error };
}

/** Merges one message: same id replaces; a core user message replaces the first local one; else appended. */
export function mergeMessage(messages: ChatMessage[], message: ChatMessage): ChatMessage[] {
  const same = messages.findIndex((m) => m.id === message.id);
  if (same >= 0) return messages.map((m, i) => (i === same ? message : m));
  if (message.role === 'user') {
    const local = messages.findIndex((m) => m.role === 'user' && m.id.startsWith('local-'));
    if (local >= 0) return messages.map((m, i) => (i === local ? message : m));
  }
  return [...messages, message];
}

// ---- the steps ----

/** Reports a finished reply once: its listeners hear it, its bookkeeping goes. */
function done(state: ChatData, conversationId: string, message: ChatMessage, effects: ChatEffect[]): ChatData {
  const book = state.book;
  if (book.reportedDone[message.id]) return state;
  effects.push({ type: 'done', event: { conversationId, message, source: sourceOf(book, message.id, conversationId) } });
  return withBook(state, {
    reportedDone: { ...book.reportedDone, [message.id]: true },
    messageSource: withFlag(book.messageSource, message.id, undefined),
    firstDeltaSeen: withFlag<true>(book.firstDeltaSeen, message.id, undefined),
  });
}

/** When nothing streams any more, a thinking avatar goes back to idle. */
function relax(state: ChatData, effects: ChatEffect[]): void {
  if (!anyStreaming(state)) effects.push({ type: 'avatar', change: 'stopThinking' });
}

function appendText(blocks: MessageBlock[], kind: 'text' | 'thinking', text: string): void {
  const last = blocks[blocks.length - 1];
  if (last && last.type === kind) blocks[blocks.length - 1] = { ...last, text: last.text + text };
  else blocks.push({ type: kind, text });
}

/** Applies the queued deltas to copies of the messages they belong to. */
function flush(state: ChatData): ChatData {
  const queue = state.book.pending;
  if (queue.length === 0) return state;
  const conversations = new Map<string, Conversation>();
  const messages = new Map<string, ChatMessage>();
  for (const event of queue) {
    let conversation = conversations.get(event.conversationId);
    if (!conversation) {
      const held = state.byId[event.conversationId];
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
  const next = withBook(state, { pending: [] });
  if (conversations.size === 0) return next;
  return { ...next, byId: { ...next.byId, ...Object.fromEntries(conversations) } };
}

/** Makes sure the window holds the conversation; one it does not know is read from the core. */
function ensureAvailable(state: ChatData, id: string, now: number, effects: ChatEffect[]): ChatData {
  if (state.byId[id]) return state;
  effects.push({ type: 'read', conversationId: id });
  const held = withConversation(state, id, now, (c) => c);
  return withBook(held, { needsRead: { ...held.book.needsRead, [id]: true } });
}

export function reduceChat(state: ChatData, input: ChatInput, ctx: ChatContext): ChatStep {
  const effects: ChatEffect[] = [];
  if (input.type === 'flush') return { next: flush(state), effects };
  if (input.type === 'stopped') return { next: stopped(flush(state), input.conversationId, input.messageId, ctx, effects), effects };

  const event = input;
  const conversationId = event.type === 'conversationUpdated' ? event.conversation.id : event.conversationId;

  if (state.book.deleted[conversationId]) {
    let next = state;
    if (event.type === 'assistantDone') {
      next = done(state, conversationId, event.message, effects);
      relax(next, effects);
    } else if (event.type === 'error' && event.messageId) {
      next = done(state, conversationId, errorPlaceholder(event.messageId, event.error, ctx.now), effects);
      relax(next, effects);
    }
    return { next, effects };
  }
  let next = state;
  if (event.type !== 'conversationUpdated') {
    next = withBook(next, { lastEventAt: { ...next.book.lastEventAt, [conversationId]: ctx.now } });
  }
  if (event.type === 'notice') {
    return { next: { ...next, notices: { ...next.notices, [event.messageId]: event.text } }, effects };
  }
  // A reply that moves on (text, a tool, its end) is no longer waiting for what its notice said.
  const movedOn = 'messageId' in event ? event.messageId : 'message' in event ? event.message.id : null;
  if (movedOn && next.notices[movedOn] !== undefined) next = { ...next, notices: withFlag(next.notices, movedOn, undefined) };

  switch (event.type) {
    case 'textDelta': {
      let book = next.book;
      if (!book.firstDeltaSeen[event.messageId]) {
        book = { ...book, firstDeltaSeen: { ...book.firstDeltaSeen, [event.messageId]: true } };
        effects.push({ type: 'avatar', change: 'stopThinking' });
      }
      next = { ...next, book: { ...book, pending: [...book.pending, event] } };
      effects.push({ type: 'scheduleFlush' });
      effects.push({
        type: 'text',
        event: { conversationId, messageId: event.messageId, delta: event.text, source: sourceOf(book, event.messageId, conversationId) },
      });
      return { next, effects };
    }
    case 'thinkingDelta':
    case 'toolStart':
    case 'toolEnd':
      next = withBook(next, { pending: [...next.book.pending, event] });
      effects.push({ type: 'scheduleFlush' });
      return { next, effects };
    default:
      break;
  }

  // Anything else first applies the queued deltas, so no delta lands after a later event.
  next = flush(next);

  switch (event.type) {
    case 'conversationUpdated':
      next = withEntry(next, event.conversation);
      break;
    case 'session': {
      const entry = next.conversations.find((c) => c.id === conversationId);
      const held = next.byId[conversationId];
      const model = event.model ?? entry?.model ?? held?.model ?? null;
      next = {
        ...next,
        conversations: entry
          ? next.conversations.map((c) => (c.id === conversationId ? { ...c, claudeSessionId: event.sessionId, model } : c))
          : next.conversations,
        byId: held ? { ...next.byId, [conversationId]: { ...held, claudeSessionId: event.sessionId, model } } : next.byId,
      };
      break;
    }
    case 'userMessage':
      next = ensureAvailable(next, conversationId, ctx.now, effects);
      next = withBook(next, { lastSendSource: { ...next.book.lastSendSource, [conversationId]: event.message.source ?? 'text' } });
      next = withConversation(next, conversationId, ctx.now, (c) => ({ ...c, messages: mergeMessage(c.messages, event.message) }));
      break;
    case 'assistantStart': {
      const message = event.message;
      const book = next.book;
      next = withBook(next, {
        messageSource: book.messageSource[message.id]
          ? book.messageSource
          : { ...book.messageSource, [message.id]: book.lastSendSource[conversationId] ?? message.source ?? 'text' },
        reportedDone: withFlag<true>(book.reportedDone, message.id, undefined),
      });
      next = ensureAvailable(next, conversationId, ctx.now, effects);
      next = withConversation(next, conversationId, ctx.now, (c) => ({ ...c, messages: mergeMessage(c.messages, message) }));
      next = {
        ...next,
        streaming: { ...next.streaming, [conversationId]: message.id },
        sending: withFlag(next.sending, conversationId, undefined),
      };
      if (message.blocks.length === 0) effects.push({ type: 'avatar', change: 'startThinking' });
      break;
    }
    case 'assistantDone': {
      const message = event.message;
      next = withConversation(next, conversationId, ctx.now, (c) => ({ ...c, messages: mergeMessage(c.messages, message) }));
      next = withoutActivity(next, conversationId, { streaming: true, sending: true });
      relax(next, effects);
      if (message.status === 'error' && !next.book.reportedDone[message.id]) effects.push({ type: 'avatar', change: 'confused' });
      // The avatar as it is once relaxed: a thinking one is idle when nothing streams any more.
      const mood = ctx.mood === 'thinking' && !anyStreaming(next) ? 'idle' : ctx.mood;
      const source = sourceOf(next.book, message.id, conversationId);
      if (message.status === 'complete' && source !== 'voice' && mood === 'idle' && ctx.now - next.book.lastHappyFlash >= HAPPY_FLASH.everyMs) {
        next = withBook(next, { lastHappyFlash: ctx.now });
        effects.push({ type: 'avatar', change: 'happy' });
      }
      next = done(next, conversationId, message, effects);
      break;
    }
    case 'error': {
      const held = next.byId[conversationId];
      const found = event.messageId ? held?.messages.find((m) => m.id === event.messageId) : undefined;
      let failed: ChatMessage | undefined;
      if (found) {
        const marked: ChatMessage = { ...found, status: 'error', error: event.error };
        failed = marked;
        next = withConversation(next, conversationId, ctx.now, (c) => ({
          ...c,
          messages: c.messages.map((m) => (m.id === found.id ? marked : m)),
        }));
      }
      next = withoutActivity(next, conversationId, { streaming: true, sending: true });
      relax(next, effects);
      effects.push({ type: 'avatar', change: 'confused' });
      const visible = ctx.onScreen === conversationId;
      if (!found || !visible) {
        effects.push({
          type: 'errorToast',
          title: "Orvo couldn't finish that reply",
          description: event.error,
          ...(visible ? {} : { openConversation: conversationId }),
        });
      }
      next = done(next, conversationId, failed ?? errorPlaceholder(event.messageId ?? `error-${ctx.newId()}`, event.error, ctx.now), effects);
      break;
    }
  }
  return { next, effects };
}

/** A stopped reply whose events have gone quiet: marked stopped, its activity over. */
function stopped(state: ChatData, conversationId: string, messageId: string, ctx: ChatContext, effects: ChatEffect[]): ChatData {
  const found = state.byId[conversationId]?.messages.find((m) => m.id === messageId);
  const marked: ChatMessage = found
    ? { ...found, status: 'stopped' }
    : { id: messageId, role: 'assistant', createdAt: new Date(ctx.now).toISOString(), blocks: [], attachments: [], status: 'stopped' };
  let next = state;
  if (found) {
    next = withConversation(next, conversationId, ctx.now, (c) => ({
      ...c,
      messages: c.messages.map((m) => (m.id === messageId ? marked : m)),
    }));
  }
  next = withoutActivity(next, conversationId, { streaming: true, sending: true });
  next = { ...next, notices: withFlag(next.notices, messageId, undefined) };
  relax(next, effects);
  return done(next, conversationId, marked, effects);
}
