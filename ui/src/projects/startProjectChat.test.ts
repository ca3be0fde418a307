import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { resetChatStore, useChat } from '../chat/store';
import { useComposer } from '../chat/composer';
import { useRouter } from '../stores/router';
import { resetToasts, useToasts } from '../stores/toasts';
import { installFakeCore, type FakeCore } from '../testing/fakeCore';
import type { ConversationMeta } from '../chat/types';
import { startProjectChat } from './startProjectChat';
import { sampleConversation } from '../chat/testing/fixtures';

let core: FakeCore;

const meta = (id: string, extra: Partial<ConversationMeta> = {}) => sampleConversation(id, { title: '', projectId: 'p1', ...extra });

beforeEach(() => {
  resetChatStore();
  resetToasts();
  useComposer.setState({ drafts: {}, attachments: {}, pending: {}, focusTick: {}, model: null });
  useRouter.setState({ route: { name: 'project', projectId: 'p1' }, history: [] });
  core = installFakeCore({ commands: { conversation_create: { value: meta('new') } } });
});
afterEach(() => core.uninstall());

const route = () => useRouter.getState().route;
const focus = () => useComposer.getState().focusTick;

describe('starting a project chat', () => {
  it('reuses an untouched empty chat of the project and focuses its composer', async () => {
    useChat.setState({
      conversations: [
        meta('other-project', { projectId: 'p2' }),
        meta('has-messages', { messageCount: 2 }),
        meta('streaming'),
        meta('loaded-with-local-message'),
        meta('empty'),
      ],
      streaming: { streaming: 'r1' },
      byId: {
        'loaded-with-local-message': {
          ...meta('loaded-with-local-message'),
          messages: [{ id: 'local-1', role: 'user', createdAt: '', blocks: [], attachments: [], status: 'complete' }],
        },
      },
    });
    expect(await startProjectChat('p1')).toBe('empty');
    expect(route()).toEqual({ name: 'chat', conversationId: 'empty' });
    expect(focus()).toEqual({ empty: 1 });
    expect(core.callsOf('conversation_create')).toEqual([]);
  });

  it('creates a chat in the project when none can be reused', async () => {
    useChat.setState({ conversations: [meta('used', { messageCount: 1 })] });
    expect(await startProjectChat('p1')).toBe('new');
    expect(core.callsOf('conversation_create').map((c) => c.args)).toEqual([{ projectId: 'p1', title: null }]);
    expect(route()).toEqual({ name: 'chat', conversationId: 'new' });
    expect(focus()).toEqual({ new: 1 });
    expect(useChat.getState().conversations.map((c) => c.id)).toContain('new');
  });

  it('goes home and focuses the home composer without a project', async () => {
    expect(await startProjectChat(null)).toBeNull();
    expect(route()).toEqual({ name: 'home' });
    expect(focus()).toEqual({ home: 1 });
  });

  it('reports a chat that could not be created and stays on the page', async () => {
    core.reply('conversation_create', { error: { code: 'workspace_unavailable', message: 'Couldn\'t create the workspace folder "/x"' } });
    expect(await startProjectChat('p1')).toBeNull();
    expect(useToasts.getState().toasts.map((t) => [t.title, t.description])).toEqual([
      ["Couldn't start a project chat", 'Couldn\'t create the workspace folder "/x"'],
    ]);
    expect(route()).toEqual({ name: 'project', projectId: 'p1' });
  });
});
