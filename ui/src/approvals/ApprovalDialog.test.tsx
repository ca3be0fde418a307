import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { click, mount, press, settle, unmountAll } from '../chat/testing/render';
import { sampleConversation } from '../chat/testing/fixtures';
import { resetChatStore, useChat } from '../chat/store';
import { resetToasts, useToasts } from '../stores/toasts';
import { installFakeCore, type FakeCore, type FakeCoreScript } from '../testing/fakeCore';
import type { ApprovalRequest } from './types';
import { ApprovalDialog } from './ApprovalDialog';
import { resetApprovals, useApprovals } from './approvals';

let core: FakeCore;

function request(id: string, extra: Partial<ApprovalRequest> = {}): ApprovalRequest {
  return {
    id,
    toolName: 'Bash',
    title: `Run ${id}`,
    detail: `echo ${id}`,
    input: { command: `echo ${id}` },
    risk: 'medium',
    conversationId: null,
    createdAt: '2026-03-11T09:00:00Z',
    ...extra,
  };
}

async function open(script: FakeCoreScript = {}) {
  core = installFakeCore(script);
  mount(<ApprovalDialog />);
  await settle();
}

async function push(...requests: ApprovalRequest[]) {
  await act(async () => requests.forEach((r) => core.approvals.request(r)));
}

async function wait(ms: number) {
  await act(async () => {
    vi.advanceTimersByTime(ms);
  });
}

const dialog = () => document.querySelector<HTMLElement>('[role="alertdialog"]');
const heading = () => dialog()?.querySelector('.approval-heading')?.textContent ?? null;
// A button by its own label, without the key hint beside it.
const button = (label: string) =>
  Array.from(document.querySelectorAll<HTMLButtonElement>('.modal-footer button')).find((b) => b.firstChild?.textContent === label);
const answers = () => core.callsOf('approval_respond').map((c) => c.args);
const enter = (init: KeyboardEventInit = {}) => press(dialog()!, 'Enter', init);

beforeEach(() => {
  vi.useFakeTimers();
  resetApprovals();
  resetChatStore();
  resetToasts();
});
afterEach(() => {
  unmountAll();
  core.uninstall();
  vi.useRealTimers();
});

describe('the approval dialog', () => {
  it('queues what is already waiting and what arrives, each request once, and shows the first', async () => {
    await open({ approvals: [request('a')] });
    expect(core.callsOf('approvals_pending')).toHaveLength(1);
    expect(heading()).toBe('Run a');
    expect(dialog()!.querySelector('.approval-count')).toBeNull();

    // The event for a request already listed, then a new one.
    await push(request('a'), request('bb'));
    expect(useApprovals.getState().queue.map((r) => r.id)).toEqual(['a', 'bb']);
    expect(dialog()!.querySelector('.approval-meta')!.textContent).toBe('Medium risk· 1 of 2');
    expect(dialog()!.querySelector('.approval-detail')!.textContent).toBe('echo a');
  });

  it('ignores Enter for 400 ms after a request comes to the head and right after other keys, then allows it once', async () => {
    await open();
    await push(request('a'), request('bb'));
    await wait(399);
    await enter();
    expect(answers()).toEqual([]);

    // Keys close behind one another are one burst: its last Enter is not an answer.
    await wait(1);
    await enter();
    await enter({ shiftKey: true });
    await enter({ isComposing: true });
    expect(answers()).toEqual([]);
    await wait(600);
    await enter({ repeat: true });
    expect(answers()).toEqual([]);
    await wait(600);
    await enter();
    await settle();
    expect(answers()).toEqual([{ id: 'a', decision: 'allow' }]);

    // The next request starts its own guard.
    expect(heading()).toBe('Run bb');
    await enter();
    expect(answers()).toHaveLength(1);
    await wait(600);
    await enter();
    await settle();
    expect(answers()).toEqual([
      { id: 'a', decision: 'allow' },
      { id: 'bb', decision: 'allow' },
    ]);
    expect(dialog()).toBeNull();
  });

  it('keeps a Space from a focused button until the keyboard has been still, then lets it press it', async () => {
    await open();
    await push(request('a'));
    const allow = button('Allow once')!;
    allow.focus();
    const space = async () => {
      const down = new KeyboardEvent('keydown', { key: ' ', bubbles: true, cancelable: true });
      const up = new KeyboardEvent('keyup', { key: ' ', bubbles: true, cancelable: true });
      await act(async () => {
        allow.dispatchEvent(down);
        allow.dispatchEvent(up);
      });
      return [down.defaultPrevented, up.defaultPrevented];
    };
    expect(await space()).toEqual([true, true]);
    await wait(600);
    expect(await space()).toEqual([false, false]);
  });

  it('never allows a high-risk request with Enter, warns about it, and denies it with Escape', async () => {
    await open();
    await push(request('a', { risk: 'high' }));
    expect(dialog()!.querySelector('.approval-risk')!.textContent).toBe('High risk');
    expect(dialog()!.querySelector('.approval-warning')!.textContent).toBe(
      'This can change things on your computer. Allow it only if you asked for it.',
    );
    expect(button('Allow once')!.textContent).toBe('Allow once');
    await wait(5000);
    await enter();
    await settle();
    expect(answers()).toEqual([]);

    await press(document.body, 'Escape');
    await settle();
    expect(answers()).toEqual([{ id: 'a', decision: 'deny' }]);
    expect(dialog()).toBeNull();
  });

  it.each([
    ['Deny', 'deny'],
    ['Allow for this session', 'allowSession'],
    ['Allow once', 'allow'],
  ])('answers "%s" with %s', async (label, decision) => {
    await open({ approvals: [request('a')] });
    await click(button(label));
    await settle();
    expect(answers()).toEqual([{ id: 'a', decision }]);
    expect(dialog()).toBeNull();
  });

  it('sends one answer at a time and shows the next request once it is through', async () => {
    await open({ approvals: [request('a'), request('bb')] });
    const held = core.defer('approval_respond');
    await click(button('Allow for this session'));
    expect(button('Deny')!.hasAttribute('disabled')).toBe(true);
    await click(button('Allow once'));
    await press(document.body, 'Escape');
    expect(answers()).toEqual([{ id: 'a', decision: 'allowSession' }]);
    expect(heading()).toBe('Run a');

    await act(async () => held.resolve(null));
    await settle();
    expect(heading()).toBe('Run bb');
    expect(button('Deny')!.hasAttribute('disabled')).toBe(false);
  });

  it('drops a request the core resolved, without a word, also one still to come from the pending list', async () => {
    let releaseList: (list: ApprovalRequest[]) => void = () => {};
    await open({ commands: { approvals_pending: () => new Promise((resolve) => (releaseList = resolve)) } });
    await push(request('a'), request('bb'));
    await act(async () => core.approvals.resolve('bb'));
    expect(dialog()!.querySelector('.approval-count')).toBeNull();
    expect(heading()).toBe('Run a');

    // A list copied before the resolve arrives after it.
    await act(async () => releaseList([request('a'), request('bb')]));
    await settle();
    expect(useApprovals.getState().queue.map((r) => r.id)).toEqual(['a']);
    expect(useToasts.getState().toasts).toEqual([]);
  });

  it.each([
    [{ code: 'not_found', message: 'This approval request is no longer pending.' }, []],
    [
      { code: 'error', message: 'Approvals are not ready yet' },
      [["Couldn't send your answer", 'Approvals are not ready yet The request may have expired.']],
    ],
    ['boom', [["Couldn't send your answer", 'boom The request may have expired.']]],
  ])('closes after a failed answer (%j) and tells only what is not a dropped request', async (failure, shown) => {
    await open({ approvals: [request('a'), request('bb')], commands: { approval_respond: { error: failure } } });
    await click(button('Allow once'));
    await settle();
    expect(heading()).toBe('Run bb');
    expect(useToasts.getState().toasts.map((t) => [t.title, t.description])).toEqual(shown);
  });

  it.each([
    ['mcp__mivor__mouse_click', 'Click', null, 'Click', 'Orvo is asking to use mouse click'],
    ['Bash', '', null, 'Orvo wants to use a tool', 'Orvo is asking to use Bash'],
    ['mcp__github__create_issue', 'Open an issue', 'c1', 'Open an issue', 'From “Trip planning” · github · create issue'],
    ['Write', 'Write a file', 'gone', 'Write a file', 'Orvo is asking to use Write'],
  ])('labels %s with the title %j (conversation %s)', async (toolName, title, conversationId, shownHeading, source) => {
    useChat.setState({ conversations: [sampleConversation('c1', { title: 'Trip planning' })] });
    await open({ approvals: [request('a', { toolName, title, conversationId })] });
    expect(heading()).toBe(shownHeading);
    expect(dialog()!.querySelector('.approval-source')!.textContent).toBe(source);
  });

  it('shows a risk it does not know as medium, and leaves out an empty detail', async () => {
    await open({ approvals: [request('a', { risk: 'extreme', detail: '' })] });
    expect(dialog()!.querySelector('.approval-risk')!.textContent).toBe('Medium risk');
    expect(dialog()!.querySelector('.approval-detail')).toBeNull();
    expect(button('Allow once')!.textContent).toBe('Allow onceEnter');
  });
});
