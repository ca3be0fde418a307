import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ChatPage } from './ChatPage';
import { HomePage } from '../app/HomePage';
import { dropApproval, enqueueApproval, resetApprovals } from '../approvals/approvals';
import { resetAvatarMood } from '../app/avatarMood';
import { applyChatEvent, followChatEvents, resetChatStore, useChat } from './store';
import { resetClaudeStatus } from '../claude/claudeStatus';
import { useComposer } from './composer';
import { useRouter } from '../stores/router';
import { resetToasts, useToasts } from '../stores/toasts';
import { installFakeCore, type FakeCore, type FakeCoreScript } from '../testing/fakeCore';
import type { ConversationMeta } from './types';
import { resetHeaderProjects } from './headerProjects';
import { resetDropTargets } from './attachments';
import type { FakeChatReply } from './testing/fakeChat';
import { byText, click, mount, press, settle, typeInto, unmountAll } from './testing/render';
import { sampleConversation } from './testing/fixtures';

let core: FakeCore;

const READY = { ready: true, mode: 'subscription', usageSource: 'subscription', auth: { loggedIn: true, subscriptionType: 'max' } };

const meta = (id: string, extra: Partial<ConversationMeta> = {}) =>
  sampleConversation(id, { title: 'Trip planning', model: 'claude-sonnet-4-5', ...extra });

function start(replies: FakeChatReply[], commands: FakeCoreScript['commands'] = {}) {
  core = installFakeCore({
    chat: { replies },
    commands: {
      claude_status: { value: READY },
      projects_list: { value: [] },
      conversation_get: { value: { ...meta('c1'), messages: [] } },
      ...commands,
    },
  });
  followChatEvents();
}

async function until(check: () => boolean, what: string, ms = 8000): Promise<void> {
  await act(() =>
    vi.waitFor(
      () => {
        if (!check()) throw new Error(`timed out waiting for ${what}`);
      },
      { timeout: ms, interval: 10 },
    ),
  );
}

beforeEach(() => {
  resetChatStore();
  resetClaudeStatus();
  resetAvatarMood();
  resetToasts();
  resetHeaderProjects();
  resetDropTargets();
  resetApprovals();
  useComposer.setState({ drafts: {}, attachments: {}, pending: {}, focusTick: {}, model: null });
  useRouter.setState({ route: { name: 'chat', conversationId: 'c1' }, history: [] });
});
afterEach(() => {
  unmountAll();
  core.uninstall();
});

const textarea = (root: ParentNode) => root.querySelector<HTMLTextAreaElement>('textarea[aria-label="Message"]')!;
const toastTitles = () => useToasts.getState().toasts.map((t) => t.title);

describe('the chat page', () => {
  it('streams a sent reply into view, with tool rows labelled by their activity', async () => {
    start([
      {
        steps: [
          { thinking: 'Checking the calendar.' },
          { tool: { id: 't1', name: 'mcp__desktop__read_calendar', title: 'Reading your calendar', input: { query: 'this week' } } },
          { toolEnd: { id: 't1', status: 'done', output: '3 events' } },
          { tool: { id: 't2', name: 'Bash', title: 'Running a command', input: { command: 'ls ~/Trips\nrm x' } } },
          { toolEnd: { id: 't2', status: 'denied' } },
          { text: 'You have **three** ' },
          { text: 'events.\n\nEnjoy the trip.' },
        ],
        hang: true,
      },
    ]);
    const { container } = mount(<ChatPage conversationId="c1" />);
    await until(() => useChat.getState().byId.c1 !== undefined, 'the conversation');

    typeInto(textarea(container), 'What is on this week?');
    await press(textarea(container), 'Enter');
    await until(() => container.querySelector('.msg-user') !== null, 'the user message');
    expect(container.querySelector('.msg-user')!.textContent).toContain('What is on this week?');
    expect(textarea(container).value).toBe('');

    await until(() => (container.querySelector('.msg-assistant')?.textContent ?? '').includes('Enjoy the trip.'), 'the reply text');
    const rows = Array.from(container.querySelectorAll('.tool-row'));
    // A refused call does not go on saying it runs.
    expect(rows.map((r) => r.querySelector('.tool-title')!.textContent)).toEqual(['Reading your calendar', 'Denied']);
    expect(rows[1].querySelector('.tool-summary')!.textContent).toBe('ls ~/Trips');
    expect(rows[1].textContent).not.toContain('Running a command');
    expect(container.querySelector('.msg-assistant strong')!.textContent).toBe('three');

    // The engine finishes the reply: the thinking and the tools fold into steps ahead of the answer.
    const streamed = useChat.getState().byId.c1.messages.find((m) => m.role === 'assistant')!;
    act(() => core.emit('chat://event', { type: 'assistantDone', conversationId: 'c1', message: { ...streamed, status: 'complete' } }));
    await until(() => useChat.getState().streaming.c1 === undefined, 'the end of the reply');
    expect(byText(container, '.fold-head', '▸3 steps')).toBeDefined();
    expect(container.querySelectorAll('.tool-row')).toHaveLength(0);
    expect(core.callsOf('chat_send').map((c) => c.args.input)).toEqual([
      { conversationId: 'c1', text: 'What is on this week?', attachments: [], source: 'text', model: null },
    ]);
  });

  it('says a tool call waits for the owner while its approval request is queued, then that it was denied', async () => {
    start([
      {
        steps: [
          { tool: { id: 't1', name: 'Bash', title: 'Running a command', input: { command: 'rm notes.md', description: 'Remove' } } },
          { tool: { id: 't2', name: 'Bash', title: 'Running a command', input: { command: 'ls' } } },
        ],
        hang: true,
      },
    ]);
    const { container } = mount(<ChatPage conversationId="c1" />);
    await until(() => useChat.getState().byId.c1 !== undefined, 'the conversation');
    typeInto(textarea(container), 'Tidy up');
    await press(textarea(container), 'Enter');
    await until(() => container.querySelectorAll('.tool-row').length === 2, 'the tool rows');
    const titles = () => Array.from(container.querySelectorAll('.tool-row .tool-title')).map((t) => t.textContent);
    expect(titles()).toEqual(['Running a command', 'Running a command']);

    const request = {
      id: 'ap-1',
      toolName: 'Bash',
      title: 'Run a command',
      detail: 'rm notes.md',
      // The same input in another key order is the same call.
      input: { description: 'Remove', command: 'rm notes.md' },
      risk: 'high',
      createdAt: '2026-03-11T10:00:00.000Z',
    };
    // A request of another conversation is not this row's.
    act(() => enqueueApproval({ ...request, id: 'ap-0', conversationId: 'c2' }));
    expect(titles()).toEqual(['Running a command', 'Running a command']);
    act(() => enqueueApproval({ ...request, conversationId: 'c1' }));
    expect(titles()).toEqual(['Waiting for approval', 'Running a command']);
    expect(container.querySelector('.tool-row .tool-summary')!.textContent).toBe('rm notes.md');

    act(() => {
      dropApproval('ap-1');
      core.emit('chat://event', { type: 'toolEnd', conversationId: 'c1', messageId: useChat.getState().byId.c1.messages[1].id, toolId: 't1', status: 'denied' });
    });
    await until(() => titles()[0] === 'Denied', 'the denial');
    expect(titles()).toEqual(['Denied', 'Running a command']);
  });

  it('closes the model menu on choosing, on Escape and on a click outside', async () => {
    start([]);
    const { container } = mount(<ChatPage conversationId="c1" />);
    await until(() => useChat.getState().byId.c1 !== undefined, 'the conversation');
    const button = () => container.querySelector<HTMLButtonElement>('.model-button')!;
    const menu = () => container.querySelector('.model-menu');

    await click(button());
    await click(byText(container, '.model-item .model-name', 'Opus')!.closest('button'));
    expect(menu()).toBeNull();
    expect(useComposer.getState().model).toBe('opus');

    await click(button());
    expect(menu()).not.toBeNull();
    await press(menu()!, 'Escape');
    expect(menu()).toBeNull();

    await click(button());
    await act(async () => {
      container.querySelector('.chat-page')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    });
    expect(menu()).toBeNull();
    // A press inside the menu keeps it open.
    await click(button());
    await act(async () => {
      menu()!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    });
    expect(menu()).not.toBeNull();
  });

  it('stops a reply from the stop button and keeps a draft typed meanwhile', async () => {
    start([{ steps: [{ text: 'Working on it' }], hang: true }]);
    const { container } = mount(<ChatPage conversationId="c1" />);
    await until(() => useChat.getState().byId.c1 !== undefined, 'the conversation');
    typeInto(textarea(container), 'Book the flights');
    await press(textarea(container), 'Enter');
    await until(() => (container.querySelector('.msg-assistant')?.textContent ?? '').includes('Working on it'), 'the reply text');

    typeInto(textarea(container), 'And a hotel');
    await press(textarea(container), 'Enter');
    await settle();
    expect(core.callsOf('chat_send')).toHaveLength(1);
    expect(textarea(container).value).toBe('And a hotel');
    const busy = useToasts.getState().toasts.find((t) => t.id === 'chat-busy')!;
    expect([busy.title, busy.description, busy.action?.label]).toEqual([
      'Orvo is still replying',
      'Your message is kept here. Send it when the reply is done, or stop it now.',
      'Stop',
    ]);

    await click(container.querySelector('button[aria-label="Stop reply"]'));
    await until(() => useChat.getState().streaming.c1 === undefined, 'the stop');
    expect(core.callsOf('chat_stop').map((c) => c.args)).toEqual([{ conversationId: 'c1' }]);
    expect(container.querySelector('.msg-stopped')!.textContent).toBe('Stopped');
    expect(container.querySelector('button[aria-label="Send"]')).not.toBeNull();
  });

  it('stops a streaming reply with Escape in the composer', async () => {
    start([{ steps: [{ text: 'Hmm' }], hang: true }]);
    const { container } = mount(<ChatPage conversationId="c1" />);
    await until(() => useChat.getState().byId.c1 !== undefined, 'the conversation');
    typeInto(textarea(container), 'Go');
    await press(textarea(container), 'Enter');
    await until(() => Boolean(useChat.getState().streaming.c1), 'streaming');
    await press(textarea(container), 'Escape');
    await until(() => useChat.getState().streaming.c1 === undefined, 'the stop');
    expect(core.callsOf('chat_stop')).toHaveLength(1);
  });

  it('keeps the draft while a pasted file is still importing', async () => {
    start([{ steps: [{ text: 'ok' }] }]);
    const { container } = mount(<ChatPage conversationId="c1" />);
    await until(() => useChat.getState().byId.c1 !== undefined, 'the conversation');
    act(() => useComposer.getState().addPending('c1', [{ id: 'pending-1', name: 'shot.png' }]));
    typeInto(textarea(container), 'Look at this');
    await press(textarea(container), 'Enter');
    await settle();
    expect(core.callsOf('chat_send')).toEqual([]);
    expect(textarea(container).value).toBe('Look at this');
    expect(toastTitles()).toEqual(['Still attaching files…']);
  });

  it('gives the draft and the attachments back when the send fails', async () => {
    start([]);
    core.reply('chat_send', { error: { code: 'io', message: 'The disk is full.' } });
    const { container } = mount(<ChatPage conversationId="c1" />);
    await until(() => useChat.getState().byId.c1 !== undefined, 'the conversation');
    const file = { id: 'a1', name: 'plan.pdf', path: '/data/attachments/a1/plan.pdf', mime: 'application/pdf', size: 2048, kind: 'pdf' as const };
    act(() => useComposer.getState().addAttachments('c1', [file]));
    typeInto(textarea(container), 'Read this');
    await press(textarea(container), 'Enter');
    await until(() => textarea(container).value === 'Read this', 'the restored draft');
    expect(useComposer.getState().attachments.c1).toEqual([file]);
    expect(container.querySelector('.composer .attachment-size')!.textContent).toBe('2 KB');
    expect(container.querySelector('.msg-user')).toBeNull();
    expect(toastTitles()).toEqual(['Message not sent']);
  });

  it('shows a failed reply with its reason and a retry that repeats the turn without sending the message again', async () => {
    start([{ steps: [] }]);
    act(() =>
      useChat.setState({
        byId: {
          c1: {
            ...meta('c1'),
            messages: [
              { id: 'u1', role: 'user', createdAt: '2026-03-01T10:00:00Z', blocks: [{ type: 'text', text: 'Hi' }], attachments: [], status: 'complete' },
              { id: 'r1', role: 'assistant', createdAt: '2026-03-01T10:00:01Z', blocks: [], attachments: [], status: 'error', error: 'Claude Code exited.' },
            ],
          },
        },
      }),
    );
    const { container } = mount(<ChatPage conversationId="c1" />);
    expect(container.querySelector('.msg-error')!.textContent).toContain("Orvo couldn't finish this replyClaude Code exited.");
    await click(byText(container, '.msg-error button', 'Retry'));
    await until(() => core.callsOf('chat_retry').length === 1, 'the retry');
    expect(core.callsOf('chat_retry')[0].args).toEqual({ conversationId: 'c1' });
    expect(core.callsOf('chat_send')).toEqual([]);
    await until(() => container.querySelector('.msg-assistant.status-complete') !== null, 'the repeated reply');
    expect(container.querySelectorAll('.msg-user').length).toBe(1);
  });

  it('shows what a streaming reply waits for in place of "Thinking…"', async () => {
    start([{ steps: [], hang: true }]);
    const { container } = mount(<ChatPage conversationId="c1" />);
    await settle();
    act(() => {
      applyChatEvent({ type: 'assistantStart', conversationId: 'c1', message: { id: 'r9', role: 'assistant', createdAt: '2026-03-01T10:00:01Z', blocks: [], attachments: [], status: 'streaming' } });
    });
    expect(container.querySelector('.msg-working')!.textContent).toContain('Thinking…');
    act(() => applyChatEvent({ type: 'notice', conversationId: 'c1', messageId: 'r9', text: "Can't reach Claude right now — trying again (2 of 10)…" }));
    expect(container.querySelector('.msg-working')!.textContent).toContain("Can't reach Claude right now — trying again (2 of 10)…");
    act(() =>
      applyChatEvent({ type: 'assistantDone', conversationId: 'c1', message: { id: 'r9', role: 'assistant', createdAt: '2026-03-01T10:00:01Z', blocks: [{ type: 'text', text: 'Hello' }], attachments: [], status: 'complete' } }),
    );
    expect(useChat.getState().notices.r9).toBeUndefined();
    expect(container.querySelector('.msg-working')).toBeNull();
  });
});

describe('the home composer', () => {
  it('sends into a new conversation and opens it', async () => {
    useRouter.setState({ route: { name: 'home' }, history: [] });
    start([{ steps: [{ text: 'Hello!' }] }]);
    const { container } = mount(<HomePage />);
    typeInto(textarea(container), 'Hi there');
    await press(textarea(container), 'Enter');
    await until(() => useRouter.getState().route.name === 'chat', 'the chat route');
    expect(core.callsOf('conversation_create').map((c) => c.args)).toEqual([{ projectId: null, title: null }]);
    const route = useRouter.getState().route as { conversationId: string };
    expect((core.callsOf('chat_send')[0].args.input as { conversationId: string }).conversationId).toBe(route.conversationId);
  });
});
