import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ConversationList, groupOf } from './ConversationList';
import { resetChatStore, useChat } from './store';
import { resetToasts } from '../stores/toasts';
import { installFakeCore, type FakeCore } from '../testing/fakeCore';
import type { ConversationMeta } from './types';
import { byText, click, mount, press, settle, typeInto, unmountAll } from './testing/render';
import { sampleConversation } from './testing/fixtures';

let core: FakeCore;

const meta = (id: string, updatedAt: string, extra: Partial<ConversationMeta> = {}) =>
  sampleConversation(id, { updatedAt, createdAt: updatedAt, messageCount: 1, ...extra });

beforeEach(() => {
  resetChatStore();
  resetToasts();
  core = installFakeCore({ commands: { conversation_update: { value: null } } });
});
afterEach(() => {
  unmountAll();
  core.uninstall();
  vi.useRealTimers();
});

describe('the conversation list', () => {
  it('groups by pinning first, then by local day', () => {
    const today = new Date(2026, 2, 11).getTime();
    const at = (d: Date) => meta('x', d.toISOString());
    expect(groupOf(meta('p', new Date(2025, 0, 1).toISOString(), { pinned: true }), today)).toBe('Pinned');
    expect(groupOf(at(new Date(2026, 2, 11, 0, 0, 1)), today)).toBe('Today');
    expect(groupOf(at(new Date(2026, 2, 10, 23, 59)), today)).toBe('Yesterday');
    expect(groupOf(at(new Date(2026, 2, 10, 0, 0)), today)).toBe('Yesterday');
    expect(groupOf(at(new Date(2026, 2, 4, 0, 0)), today)).toBe('Previous 7 days');
    expect(groupOf(at(new Date(2026, 2, 3, 23, 59)), today)).toBe('Older');
    expect(groupOf(meta('bad', 'not a time'), today)).toBe('Older');
  });

  it('shows the groups in order and renames an entry in place', async () => {
    vi.useFakeTimers({ now: new Date(2026, 2, 11, 9, 0), toFake: ['Date'] });
    core.reply('conversations_list', {
      value: [
        meta('old', new Date(2025, 5, 1).toISOString(), { pinned: true }),
        meta('new', new Date(2026, 2, 11, 0, 5).toISOString()),
        meta('week', new Date(2026, 2, 6).toISOString()),
      ],
    });
    core.reply('conversation_update', (args) => ({ ...meta('new', new Date(2026, 2, 11, 0, 5).toISOString()), title: args.title }));
    const { container } = mount(<ConversationList />);
    await settle();
    expect(Array.from(container.querySelectorAll('.conv-group-title'), (e) => e.textContent)).toEqual(['Pinned', 'Today', 'Previous 7 days']);

    const entry = byText(container, '.conv-item', 'Chat new')!;
    entry.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    await settle();
    const field = container.querySelector<HTMLInputElement>('input.inline-title')!;
    typeInto(field, '  Trip   to Rome ');
    await press(field, 'Enter');
    await settle();
    expect(core.callsOf('conversation_update').map((c) => c.args)).toEqual([{ id: 'new', title: 'Trip to Rome', pinned: null }]);
    expect(byText(container, '.conv-item', 'Trip to Rome')).toBeDefined();

    await click(container.querySelector('[aria-label="More for Trip to Rome"]'));
    await click(byText(container, '.menu-item', 'Delete'));
    expect(container.ownerDocument.body.textContent).toContain('“Trip to Rome” and all of its messages will be removed from this computer.');
    expect(useChat.getState().conversations).toHaveLength(3);
  });
});
