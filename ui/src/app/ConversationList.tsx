// The sidebar's conversations, grouped by pinning and by how recently they changed.
import { useEffect, useMemo } from 'react';
import { useClock } from '../lib/clock';
import { useChat } from '../stores/chat';
import { useRouter } from '../stores/router';
import type { ConversationMeta } from '../types/chat';

const DAY_MS = 86_400_000;

function groupOf(entry: ConversationMeta, startOfToday: number): string {
  if (entry.pinned) return 'Pinned';
  const updated = Date.parse(entry.updatedAt);
  const at = Number.isFinite(updated) ? updated : 0;
  if (at >= startOfToday) return 'Today';
  if (at >= startOfToday - DAY_MS) return 'Yesterday';
  if (at >= startOfToday - 7 * DAY_MS) return 'Previous 7 days';
  return 'Older';
}

const GROUPS = ['Pinned', 'Today', 'Yesterday', 'Previous 7 days', 'Older'];

export function ConversationList() {
  const { conversations, loaded, listError, streaming } = useChat();
  const route = useRouter((s) => s.route);
  const now = useClock(300_000);

  useEffect(() => {
    if (!useChat.getState().loaded) void useChat.getState().loadList();
  }, []);

  const startOfToday = useMemo(() => {
    const d = new Date(now);
    return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  }, [now]);

  const groups = useMemo(() => {
    const byGroup = new Map<string, ConversationMeta[]>();
    for (const entry of conversations) {
      const name = groupOf(entry, startOfToday);
      byGroup.set(name, [...(byGroup.get(name) ?? []), entry]);
    }
    return GROUPS.filter((g) => byGroup.has(g)).map((g) => ({ name: g, entries: byGroup.get(g)! }));
  }, [conversations, startOfToday]);

  if (!loaded) return null;
  if (conversations.length === 0) {
    return listError ? (
      <div className="list-note">
        Couldn't load conversations.{' '}
        <button className="link-button" onClick={() => void useChat.getState().loadList()}>
          Try again
        </button>
      </div>
    ) : (
      <div className="list-note">Your conversations will appear here.</div>
    );
  }
  return (
    <nav aria-label="Conversations">
      {groups.map((group) => (
        <div key={group.name}>
          <div className="conv-group-title">{group.name}</div>
          {group.entries.map((entry) => (
            <button
              key={entry.id}
              className="conv-item"
              title={entry.preview || undefined}
              aria-current={route.name === 'chat' && route.conversationId === entry.id ? 'page' : undefined}
              onClick={() => useRouter.getState().go({ name: 'chat', conversationId: entry.id })}
            >
              <span>{entry.title || 'New conversation'}</span>
              {streaming[entry.id] && <i className="live-dot" aria-label="Replying" />}
            </button>
          ))}
        </div>
      ))}
    </nav>
  );
}
