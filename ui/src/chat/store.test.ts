import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeCore, type FakeCore } from '../testing/fakeCore';
import type { ChatEvent, ChatMessage, ConversationMeta } from './types';
import { resetAvatarMood, useAvatarMood } from '../app/avatarMood';
import {
  applyChatEvent,
  flushDeltas,
  followChatEvents,
  onAssistantDone,
  onAssistantText,
  resetChatStore,
  useChat,
  type AssistantDoneEvent,
} from './store';
import { resetClaudeStatus, useClaudeStatus } from '../claude/claudeStatus';
import { useRouter } from '../stores/router';
import { resetToasts, useToasts } from '../stores/toasts';
import { sampleConversation } from './testing/fixtures';

let core: FakeCore;

function meta(id: string, extra: Partial<ConversationMeta> = {}): ConversationMeta {
  return sampleConversation(id, { title: `Conversation ${id}`, ...extra });
}

function message(id: string, role: 'user' | 'assistant', extra: Partial<ChatMessage> = {}): ChatMessage {
  return { id, role, createdAt: '2026-03-01T10:00:00Z', blocks: [], attachments: [], status: 'complete', source: 'text', ...extra };
}

function hold(...ids: string[]): void {
  useChat.setState({
    conversations: ids.map((id) => meta(id)),
    byId: Object.fromEntries(ids.map((id) => [id, { ...meta(id), messages: [] }])),
    loaded: true,
  });
}

const messagesOf = (id: string) => useChat.getState().byId[id]?.messages ?? [];
const toastTitles = () => useToasts.getState().toasts.map((t) => t.title);

beforeEach(() => {
  resetChatStore();
  resetAvatarMood();
  resetClaudeStatus();
  resetToasts();
  useRouter.setState({ route: { name: 'home' }, history: [] });
  core = installFakeCore();
});
afterEach(() => {
  core.uninstall();
  vi.useRealTimers();
});

describe('applying a stream of chat events', () => {
  it('builds each reply in its own conversation from interleaved events', async () => {
    hold('a', 'b');
    followChatEvents();
    await Promise.resolve();
    const done: AssistantDoneEvent[] = [];
    const deltas: string[] = [];
    onAssistantDone((e) => done.push(e));
    onAssistantText((e) => deltas.push(`${e.conversationId}:${e.delta}`));
    const stream: ChatEvent[] = [
      { type: 'assistantStart', conversationId: 'a', message: message('ma', 'assistant', { status: 'streaming' }) },
      { type: 'assistantStart', conversationId: 'b', message: message('mb', 'assistant', { status: 'streaming' }) },
      { type: 'thinkingDelta', conversationId: 'a', messageId: 'ma', text: 'Let me ' },
      { type: 'thinkingDelta', conversationId: 'a', messageId: 'ma', text: 'look.' },
      { type: 'textDelta', conversationId: 'a', messageId: 'ma', text: 'Hello' },
      { type: 'textDelta', conversationId: 'b', messageId: 'mb', text: 'Other' },
      {
        type: 'toolStart',
        conversationId: 'a',
        messageId: 'ma',
        block: { type: 'tool', id: 't1', name: 'read_file', title: 'Read file', input: { path: '/x' }, status: 'running' },
      },
      { type: 'toolEnd', conversationId: 'a', messageId: 'ma', toolId: 't1', status: 'done', output: 'contents' },
      { type: 'textDelta', conversationId: 'a', messageId: 'ma', text: ' there' },
      { type: 'textDelta', conversationId: 'a', messageId: 'ma', text: '!' },
    ];
    for (const event of stream) core.emit('chat://event', event);
    expect(useChat.getState().streaming).toEqual({ a: 'ma', b: 'mb' });
    flushDeltas();
    expect(messagesOf('a')[0].blocks).toEqual([
      { type: 'thinking', text: 'Let me look.' },
      { type: 'text', text: 'Hello' },
      { type: 'tool', id: 't1', name: 'read_file', title: 'Read file', input: { path: '/x' }, status: 'done', output: 'contents' },
      { type: 'text', text: ' there!' },
    ]);
    expect(messagesOf('b')[0].blocks).toEqual([{ type: 'text', text: 'Other' }]);
    expect(deltas).toEqual(['a:Hello', 'b:Other', 'a: there', 'a:!']);

    const final = message('ma', 'assistant', { status: 'complete', blocks: [{ type: 'text', text: 'Hello there!' }] });
    core.emit('chat://event', { type: 'assistantDone', conversationId: 'a', message: final });
    core.emit('chat://event', { type: 'textDelta', conversationId: 'a', messageId: 'ma', text: ' late' });
    core.emit('chat://event', { type: 'error', conversationId: 'b', messageId: 'mb', error: 'Claude exited.' });
    flushDeltas();

    expect(messagesOf('a')).toEqual([final]);
    expect(messagesOf('b')[0]).toMatchObject({ status: 'error', error: 'Claude exited.', blocks: [{ type: 'text', text: 'Other' }] });
    expect(useChat.getState().streaming).toEqual({});
    expect(done.map((e) => [e.conversationId, e.message.id, e.message.status])).toEqual([
      ['a', 'ma', 'complete'],
      ['b', 'mb', 'error'],
    ]);
    expect(toastTitles()).toEqual(["Orvo couldn't finish that reply"]);
    expect(useAvatarMood.getState().state).toBe('confused');
  });

  it('applies queued deltas before a later event, so none lands after it', () => {
    hold('a');
    applyChatEvent({ type: 'assistantStart', conversationId: 'a', message: message('m', 'assistant', { status: 'streaming' }) });
    applyChatEvent({ type: 'textDelta', conversationId: 'a', messageId: 'm', text: 'partial' });
    applyChatEvent({ type: 'error', conversationId: 'a', messageId: 'm', error: 'boom' });
    expect(messagesOf('a')[0]).toMatchObject({ status: 'error', blocks: [{ type: 'text', text: 'partial' }] });
  });

  it('flushes deltas on its own within 150 ms', () => {
    vi.useFakeTimers();
    hold('a');
    applyChatEvent({ type: 'assistantStart', conversationId: 'a', message: message('m', 'assistant', { status: 'streaming' }) });
    applyChatEvent({ type: 'textDelta', conversationId: 'a', messageId: 'm', text: 'hi' });
    expect(messagesOf('a')[0].blocks).toEqual([]);
    vi.advanceTimersByTime(150);
    expect(messagesOf('a')[0].blocks).toEqual([{ type: 'text', text: 'hi' }]);
  });

  it('reads a conversation it does not hold when its events arrive', async () => {
    core.reply('conversation_get', { value: { ...meta('new'), messages: [message('u1', 'user')] } });
    applyChatEvent({ type: 'userMessage', conversationId: 'new', message: message('u1', 'user') });
    applyChatEvent({ type: 'assistantStart', conversationId: 'new', message: message('m', 'assistant', { status: 'streaming' }) });
    await vi.waitFor(() => expect(core.callsOf('conversation_get')).toHaveLength(1));
    await vi.waitFor(() => expect(useChat.getState().conversations.map((c) => c.id)).toEqual(['new']));
    expect(messagesOf('new').map((m) => [m.id, m.status])).toEqual([
      ['u1', 'complete'],
      ['m', 'streaming'],
    ]);
  });
});

describe('sending', () => {
  it('a userMessage event before the chat_send answer leaves one user message, with the core id', async () => {
    hold('a');
    const answer = core.defer('chat_send');
    const sent = useChat.getState().send({ conversationId: 'a', text: '  Hi  ' });
    const args = await answer.called;
    expect(args.input).toEqual({ conversationId: 'a', text: 'Hi', attachments: [], source: 'text', model: null });
    expect(messagesOf('a')[0].id).toMatch(/^local-[0-9a-f-]{36}$/);
    expect(useChat.getState().sending.a).toBe(true);
    expect(useRouter.getState().route).toEqual({ name: 'chat', conversationId: 'a' });
    applyChatEvent({ type: 'userMessage', conversationId: 'a', message: message('u1', 'user', { blocks: [{ type: 'text', text: 'Hi' }] }) });
    answer.resolve({ userMessageId: 'u1', assistantMessageId: 'm1' });
    await expect(sent).resolves.toBe('a');
    expect(messagesOf('a').map((m) => m.id)).toEqual(['u1']);
    expect(useChat.getState().streaming.a).toBe('m1');
    expect(useChat.getState().sending.a).toBeUndefined();
  });

  it('the same first message twice makes one conversation and rejects the second', async () => {
    core.reply('conversation_create', { value: meta('fresh') });
    core.reply('chat_send', { value: { userMessageId: 'u', assistantMessageId: 'm' } });
    const first = useChat.getState().send({ text: 'Plan my day' });
    const second = useChat.getState().send({ text: 'Plan my day' });
    await expect(second).rejects.toMatchObject({ code: 'busy', message: 'That message is already on its way.' });
    await expect(first).resolves.toBe('fresh');
    expect(core.callsOf('conversation_create')).toHaveLength(1);
    expect(core.callsOf('conversation_create')[0].args).toEqual({ projectId: null, title: null });
    expect(messagesOf('fresh')).toHaveLength(1);
  });

  it('rejects an empty message and a conversation that is still replying', async () => {
    hold('a');
    await expect(useChat.getState().send({ conversationId: 'a', text: '   ' })).rejects.toMatchObject({
      code: 'empty',
      message: 'Type a message or attach a file first.',
    });
    useChat.setState({ streaming: { a: 'm' } });
    await expect(useChat.getState().send({ conversationId: 'a', text: 'more' })).rejects.toMatchObject({
      code: 'busy',
      message: 'Orvo is still replying in this conversation.',
    });
    expect(toastTitles()).toEqual(['Orvo is still replying']);
    expect(core.callsOf('chat_send')).toHaveLength(0);
  });

  it.each([
    ['not_found removes the conversation', { code: 'not_found', message: 'Gone.' }, [], ['Message not sent']],
    ['another failure removes only the local message', { code: 'io', message: 'Disk.' }, ['a'], ['Message not sent']],
    ['no_backend', { code: 'no_backend', message: 'No engine.' }, ['a'], ["Orvo's engine isn't running"]],
  ])('chat_send failing: %s', async (_name, failure, left, toasts) => {
    hold('a');
    core.reply('chat_send', { error: failure });
    await expect(useChat.getState().send({ conversationId: 'a', text: 'hi' })).rejects.toMatchObject({ code: failure.code });
    expect(useChat.getState().conversations.map((c) => c.id)).toEqual(left);
    expect(messagesOf('a')).toEqual([]);
    expect(useChat.getState().sending).toEqual({});
    expect(toastTitles()).toEqual(toasts);
  });

  it('a voice send that fails raises no toast', async () => {
    hold('a');
    core.reply('chat_send', { error: { code: 'io', message: 'x' } });
    await expect(useChat.getState().send({ conversationId: 'a', text: 'hi', source: 'voice' })).rejects.toBeTruthy();
    expect(toastTitles()).toEqual([]);
    expect(useRouter.getState().route).toEqual({ name: 'home' });
  });

  it('refuses to send while Claude is known not to be ready', async () => {
    hold('a');
    useClaudeStatus.setState({ status: { ready: false, mode: 'none' } });
    core.reply('claude_status', { value: { ready: false, mode: 'none' } });
    await expect(useChat.getState().send({ conversationId: 'a', text: 'hi' })).rejects.toMatchObject({ code: 'not_connected' });
    expect(useToasts.getState().toasts[0]).toMatchObject({
      id: 'claude-not-connected',
      title: 'Connect Claude to start',
      description: 'Choose how Orvo connects to Claude.',
    });
    expect(core.callsOf('claude_status')[0].args).toEqual({ refresh: true });
    expect(core.callsOf('chat_send')).toHaveLength(0);
  });
});

describe('stopping', () => {
  it('marks a reply stopped once its events have been quiet for 5 s', async () => {
    vi.useFakeTimers();
    hold('a');
    applyChatEvent({ type: 'assistantStart', conversationId: 'a', message: message('m', 'assistant', { status: 'streaming' }) });
    core.reply('chat_stop', { value: null });
    const done: string[] = [];
    onAssistantDone((e) => done.push(`${e.message.id}:${e.message.status}`));
    await useChat.getState().stop('a');
    await vi.advanceTimersByTimeAsync(4_500);
    expect(done).toEqual([]);
    await vi.advanceTimersByTimeAsync(1_500);
    expect(done).toEqual(['m:stopped']);
    expect(messagesOf('a')[0].status).toBe('stopped');
    expect(core.callsOf('chat_stop')).toHaveLength(4);
    applyChatEvent({ type: 'textDelta', conversationId: 'a', messageId: 'm', text: 'late' });
    flushDeltas();
    expect(messagesOf('a')[0].blocks).toEqual([]);
  });

  it('gives up after 30 s while the reply keeps streaming', async () => {
    vi.useFakeTimers();
    hold('a');
    applyChatEvent({ type: 'assistantStart', conversationId: 'a', message: message('m', 'assistant', { status: 'streaming' }) });
    core.reply('chat_stop', { value: null });
    await useChat.getState().stop('a');
    for (let t = 0; t < 40_000; t += 1_000) {
      applyChatEvent({ type: 'textDelta', conversationId: 'a', messageId: 'm', text: '.' });
      await vi.advanceTimersByTimeAsync(1_000);
    }
    expect(messagesOf('a')[0].status).toBe('streaming');
    const stops = core.callsOf('chat_stop').length;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(core.callsOf('chat_stop')).toHaveLength(stops);
  });
});

describe('list and conversations', () => {
  it('loading the list keeps newer window entries and window-only entries', async () => {
    useChat.setState({ conversations: [meta('a', { updatedAt: '2026-03-02T10:00:00Z', title: 'mine' }), meta('local')] });
    core.reply('conversations_list', {
      value: [meta('a', { title: 'core' }), meta('b', { pinned: true, updatedAt: '2020-01-01T00:00:00Z' })],
    });
    await useChat.getState().loadList();
    expect(useChat.getState().conversations.map((c) => `${c.id}:${c.title}`)).toEqual([
      'b:Conversation b',
      'a:mine',
      'local:Conversation local',
    ]);
    expect(useChat.getState().loaded).toBe(true);
  });

  it('renames with a clean title and rolls back when the core refuses', async () => {
    hold('a');
    core.reply('conversation_update', { error: { code: 'not_found', message: 'Gone.' } });
    await useChat.getState().rename('a', '   ');
    expect(core.callsOf('conversation_update')).toHaveLength(0);
    await useChat.getState().rename('a', `  ${'x'.repeat(100)}   ${'y'.repeat(100)} `);
    expect(core.callsOf('conversation_update')[0].args).toEqual({ id: 'a', title: `${'x'.repeat(100)} ${'y'.repeat(19)}`, pinned: null });
    expect(useChat.getState().conversations[0].title).toBe('Conversation a');
    expect(toastTitles()).toEqual(["Couldn't rename the conversation"]);
  });

  it('deleting a streaming conversation stops it and ignores its later events except for the listeners', async () => {
    hold('a');
    useRouter.setState({ route: { name: 'chat', conversationId: 'a' } });
    applyChatEvent({ type: 'assistantStart', conversationId: 'a', message: message('m', 'assistant', { status: 'streaming' }) });
    core.reply('chat_stop', { value: null });
    core.reply('conversation_delete', { value: null });
    const done: string[] = [];
    onAssistantDone((e) => done.push(e.message.id));
    await useChat.getState().remove('a');
    expect(core.calls.map((c) => c.cmd)).toEqual(['chat_stop', 'conversation_delete']);
    expect(useChat.getState().conversations).toEqual([]);
    expect(useRouter.getState().route).toEqual({ name: 'home' });
    applyChatEvent({ type: 'assistantDone', conversationId: 'a', message: message('m', 'assistant') });
    expect(done).toEqual(['m']);
    expect(useChat.getState().byId.a).toBeUndefined();
  });
});
