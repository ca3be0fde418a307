import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ControlHud, newerActivity, shortcutLabel } from './ControlHud';
import { QUICK_OPENED_EVENT, QUICK_RUN_EVENT, QuickChat } from './QuickChat';
import { resetChatStore, followChatEvents } from '../chat/store';
import { HOME_COMPOSER, useComposer } from '../chat/composer';
import { EVENTS } from '../ipc';
import { useRouter } from '../stores/router';
import { installFakeCore, type FakeCore } from '../testing/fakeCore';
import { click, mount, settle, unmountAll } from '../chat/testing/render';

let core: FakeCore;

const READY = { ready: true, mode: 'subscription', usageSource: 'subscription', auth: { loggedIn: true } };

function startQuick(pending: (string | null)[]) {
  core = installFakeCore({
    label: 'quick',
    chat: { replies: [{ steps: [] }] },
    commands: {
      settings_get: { value: {} },
      claude_status: { value: READY },
      projects_list: { value: [] },
      quick_take_pending: pending.map((value) => ({ value })),
      quick_expand: { value: null },
    },
  });
  followChatEvents();
}

afterEach(() => {
  unmountAll();
  resetChatStore();
  useRouter.setState({ route: { name: 'home' }, history: [] });
  useComposer.setState({ drafts: {} });
});

describe('QuickChat', () => {
  it('runs a pending instruction as a new conversation and ignores an empty one', async () => {
    startQuick([null, null, 'summarise my day']);
    const view = mount(<QuickChat />);
    await settle();
    expect(core.callsOf('chat_send')).toHaveLength(0);

    await act(async () => core.emit(QUICK_RUN_EVENT, null));
    await settle();
    expect(core.callsOf('chat_send')).toHaveLength(0);

    await act(async () => core.emit(QUICK_RUN_EVENT, null));
    await settle(10);
    const sent = core.callsOf('chat_send');
    expect(sent).toHaveLength(1);
    expect((sent[0].args.input as { text: string }).text).toBe('summarise my day');
    expect(useRouter.getState().route.name).toBe('chat');
    // The new conversation's thread shows in the window.
    await vi.waitFor(async () => {
      await settle(1);
      expect(view.container.querySelector('.quick-thread')?.textContent).toContain('summarise my day');
    });
  });

  it('opens empty again and hands the conversation over', async () => {
    startQuick([null]);
    const view = mount(<QuickChat />);
    await settle();
    await click(view.container.querySelector('[aria-label="Open in full Orvo"]'));
    expect(core.callsOf('quick_expand').at(-1)?.args).toEqual({ conversationId: null });

    useComposer.getState().setDraft(HOME_COMPOSER, 'half a thought');
    useRouter.getState().go({ name: 'chat', conversationId: 'c9' });
    await act(async () => core.emit(QUICK_OPENED_EVENT, null));
    await settle();
    expect(useRouter.getState().route).toEqual({ name: 'home' });
    expect(useComposer.getState().drafts[HOME_COMPOSER] ?? '').toBe('');
    expect(view.container.textContent).toContain('Ask Orvo anything');
  });

  it('hides on Escape unless something inside took it', async () => {
    startQuick([null]);
    mount(<QuickChat />);
    await settle();
    // A dialog opened later listens after the page and takes the key.
    const dialog = (event: KeyboardEvent) => event.preventDefault();
    window.addEventListener('keydown', dialog);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', cancelable: true }));
    window.removeEventListener('keydown', dialog);
    // The next Escape hides the window; had the first one done so too, its call would have come before.
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', cancelable: true }));
    await act(() => vi.waitFor(() => expect(core.callsOf('plugin:window|hide').length).toBeGreaterThan(0)));
    expect(core.callsOf('plugin:window|hide')).toHaveLength(1);
  });
});

describe('ControlHud', () => {
  const at = (t: string) => `2026-01-05T09:30:${t}Z`;

  it('keeps the newer record when the start-up status arrives after an event', async () => {
    core = installFakeCore({
      label: 'hud',
      commands: { settings_get: { value: { controlStopShortcut: 'Ctrl+Alt+Escape' } } },
    });
    const status = core.defer('control_status');
    const view = mount(<ControlHud />);
    await act(async () => {
      await status.called;
    });
    await settle();
    await act(async () =>
      core.emit(EVENTS.controlActivity, { active: true, device: 'a paired PC', action: ' Clicking ', at: at('12.000') }),
    );
    await act(async () => status.resolve({ active: true, device: null, action: 'Typing', at: at('10.000') }));
    await settle();
    expect(view.container.textContent).toContain('Controlled by Orvo · a paired PC');
    expect(view.container.textContent).toContain('· Clicking');
    expect(view.container.textContent).toContain('Ctrl+Alt+Esc');

    await act(async () => core.emit(EVENTS.settingsChanged, { controlStopShortcut: null }));
    expect(view.container.querySelector('.kbd')).toBeNull();
  });

  it('labels shortcuts and orders records', () => {
    expect(shortcutLabel('Super+Shift+Escape')).toBe('Super+Shift+Esc');
    expect(shortcutLabel(null)).toBeNull();
    const old = { active: false, device: null, action: '', at: at('01.000') };
    const fresh = { active: true, device: null, action: 'x', at: at('02.000') };
    expect(newerActivity(fresh, old)).toBe(fresh);
    expect(newerActivity(old, fresh)).toBe(fresh);
    expect(newerActivity(null, old)).toBe(old);
  });
});
