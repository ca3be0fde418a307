import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { initialChatData, reduceChat, type ChatContext, type ChatData, type ChatInput } from './reducer';
import { applyChatEvent, onAssistantDone, resetChatStore, useChat } from './store';
import type { ChatMessage } from './types';

const ctx: ChatContext = { now: Date.parse('2026-03-01T10:00:05Z'), mood: 'idle', onScreen: null, newId: () => 'id-1' };

function message(id: string, extra: Partial<ChatMessage> = {}): ChatMessage {
  return { id, role: 'assistant', createdAt: '2026-03-01T10:00:00Z', blocks: [], attachments: [], status: 'streaming', ...extra };
}

function deepFreeze<T>(value: T): T {
  if (value && typeof value === 'object') {
    Object.freeze(value);
    for (const inner of Object.values(value)) deepFreeze(inner);
  }
  return value;
}

function run(inputs: ChatInput[], from: ChatData = initialChatData()) {
  let state = from;
  const effects = [];
  for (const input of inputs) {
    const step = reduceChat(deepFreeze(state), input, ctx);
    state = step.next;
    effects.push(...step.effects);
  }
  return { state, effects };
}

const stream: ChatInput[] = [
  { type: 'assistantStart', conversationId: 'a', message: message('m') },
  { type: 'textDelta', conversationId: 'a', messageId: 'm', text: 'Hel' },
  { type: 'textDelta', conversationId: 'a', messageId: 'm', text: 'lo' },
  { type: 'assistantDone', conversationId: 'a', message: message('m', { status: 'complete', blocks: [{ type: 'text', text: 'Hello' }] }) },
  { type: 'error', conversationId: 'b', messageId: null, error: 'Claude exited.' },
];

describe('the chat reducer', () => {
  it('is pure: frozen input, the same answer twice, and every effect described rather than done', () => {
    const first = run(stream);
    const second = run(stream);
    expect(second).toEqual(first);
    expect(first.state.byId.a.messages[0].blocks).toEqual([{ type: 'text', text: 'Hello' }]);
    expect(first.state.streaming).toEqual({});
    expect(first.effects.map((e) => (e.type === 'avatar' ? `avatar:${e.change}` : e.type))).toEqual([
      'read',
      'avatar:startThinking',
      'avatar:stopThinking',
      'scheduleFlush',
      'text',
      'scheduleFlush',
      'text',
      'avatar:stopThinking',
      'avatar:happy',
      'done',
      'avatar:stopThinking',
      'avatar:confused',
      'errorToast',
      'done',
    ]);
    // The bookkeeping lives in the state: the finished reply is remembered as reported.
    expect(first.state.book.reportedDone).toEqual({ m: true, 'error-id-1': true });
    expect(first.state.book.lastHappyFlash).toBe(ctx.now);
  });

  it('holds a notice by message id until that reply moves on, with no effect of its own', () => {
    const start: ChatInput = { type: 'assistantStart', conversationId: 'a', message: message('m') };
    const notice = (messageId: string, text: string): ChatInput => ({ type: 'notice', conversationId: 'a', messageId, text });
    const waiting = run([start, notice('m', 'first'), notice('m', 'second'), notice('other', 'elsewhere')]);
    expect(waiting.state.notices).toEqual({ m: 'second', other: 'elsewhere' });
    expect(reduceChat(waiting.state, notice('m', 'third'), ctx).effects).toEqual([]);
    for (const moveOn of [
      { type: 'textDelta', conversationId: 'a', messageId: 'm', text: 'Hi' },
      { type: 'assistantDone', conversationId: 'a', message: message('m', { status: 'complete' }) },
      { type: 'error', conversationId: 'a', messageId: 'm', error: 'Claude exited.' },
      { type: 'stopped', conversationId: 'a', messageId: 'm' },
    ] satisfies ChatInput[]) {
      expect(run([moveOn], waiting.state).state.notices).toEqual({ other: 'elsewhere' });
    }
    const session: ChatInput = { type: 'session', conversationId: 'a', sessionId: 's1' };
    expect(run([session], waiting.state).state.notices).toEqual(waiting.state.notices);
  });

  it('keeps deltas queued until a flush or a later event', () => {
    const queued = run(stream.slice(0, 2)).state;
    expect(queued.book.pending).toHaveLength(1);
    expect(queued.byId.a.messages[0].blocks).toEqual([]);
    const flushed = reduceChat(queued, { type: 'flush' }, ctx).next;
    expect(flushed.book.pending).toEqual([]);
    expect(flushed.byId.a.messages[0].blocks).toEqual([{ type: 'text', text: 'Hel' }]);
  });
});

describe('resetting the chat store', () => {
  it('leaves nothing behind: the state is the initial one and old bookkeeping no longer applies', async () => {
    const heard: string[] = [];
    onAssistantDone((e) => heard.push(e.message.id));
    for (const input of stream) applyChatEvent(input as Parameters<typeof applyChatEvent>[0]);
    useChat.setState({ book: { ...useChat.getState().book, deleted: { c: true } } });
    expect(heard).toEqual(['m', 'error-' + heard[1].slice('error-'.length)]);

    resetChatStore();
    const { runtime, ...rest } = useChat.getState();
    const dataOnly = Object.fromEntries(Object.entries(rest).filter(([, v]) => typeof v !== 'function'));
    expect(dataOnly).toEqual(initialChatData());
    expect(runtime.textListeners.size + runtime.doneListeners.size + runtime.opening.size).toBe(0);
    expect(runtime.flushTimer).toBeNull();

    // A reply reported before the reset is reported again, and a deleted conversation takes events again.
    const seen: string[] = [];
    onAssistantDone((e) => seen.push(`${e.conversationId}:${e.message.id}`));
    applyChatEvent({ type: 'assistantDone', conversationId: 'a', message: message('m', { status: 'complete' }) });
    applyChatEvent({ type: 'assistantStart', conversationId: 'c', message: message('n') });
    expect(seen).toEqual(['a:m']);
    expect(heard).toHaveLength(2);
    expect(useChat.getState().streaming).toEqual({ c: 'n' });
    resetChatStore();
  });

  it('keeps no state at module level', () => {
    for (const file of ['./store.ts', './reducer.ts']) {
      const source = readFileSync(fileURLToPath(new URL(file, import.meta.url)), 'utf8');
      // Top-level `let`, or a top-level collection.
      expect(source).not.toMatch(/^let\s/m);
      expect(source).not.toMatch(/^(export\s+)?const\s+\w+\s*=\s*new\s+(Map|Set|WeakMap)\b/m);
    }
  });
});
