// A conversation entry as the core lists it, for tests; each test names only what it is about.
import type { ConversationMeta } from '../types';

export function sampleConversation(id: string, extra: Partial<ConversationMeta> = {}): ConversationMeta {
  return {
    id,
    title: `Chat ${id}`,
    createdAt: '2026-03-01T10:00:00Z',
    updatedAt: '2026-03-01T10:00:00Z',
    projectId: null,
    pinned: false,
    messageCount: 0,
    preview: '',
    claudeSessionId: null,
    cwd: '/work',
    model: null,
    ...extra,
  };
}
