// The sidebar's conversations, grouped by pinning and by how recently they changed; each entry can be
// renamed in place, pinned and deleted.
import { useEffect, useMemo, useRef, useState } from 'react';
import { ConfirmDeleteConversation } from './ConfirmDeleteConversation';
import { Windowed } from '../lib/Windowed';
import { PopupMenu } from './PopupMenu';
import { useClock } from '../lib/clock';
import { useChat } from './store';
import { useRouter } from '../stores/router';
import { useTooltip } from '../app/Tooltip';
import type { ConversationMeta } from './types';

const DAY_MS = 86_400_000;
const TITLE_MAX = 120;

export function groupOf(entry: ConversationMeta, startOfToday: number): string {
  if (entry.pinned) return 'Pinned';
  const updated = Date.parse(entry.updatedAt);
  const at = Number.isFinite(updated) ? updated : 0;
  if (at >= startOfToday) return 'Today';
  if (at >= startOfToday - DAY_MS) return 'Yesterday';
  if (at >= startOfToday - 7 * DAY_MS) return 'Previous 7 days';
  return 'Older';
}

const GROUPS = ['Pinned', 'Today', 'Yesterday', 'Previous 7 days', 'Older'];
const ENTRY_PX = 32;
const TITLE_PX = 36;

type Row = { key: string; entry: ConversationMeta; title?: undefined } | { key: string; title: string; entry?: undefined };

/** A title edited in place: Enter or leaving the field saves, Escape cancels. */
export function InlineTitle({ initial, max, onSave, onDone }: { initial: string; max: number; onSave: (title: string) => void; onDone: () => void }) {
  const [value, setValue] = useState(initial);
  const finished = useRef(false);
  const finish = (save: boolean) => {
    if (finished.current) return;
    finished.current = true;
    if (save) onSave(value);
    onDone();
  };
  return (
    <input
      className="text-input inline-title"
      aria-label="Title"
      autoFocus
      maxLength={max}
      value={value}
      onChange={(e) => setValue(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === 'Enter') {
          e.preventDefault();
          finish(true);
        } else if (e.key === 'Escape') {
          e.preventDefault();
          e.stopPropagation();
          finish(false);
        }
      }}
      onBlur={() => finish(true)}
    />
  );
}

function Entry({ entry, current, streaming }: { entry: ConversationMeta; current: boolean; streaming: boolean }) {
  const [editing, setEditing] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const chat = useChat.getState();
  const title = entry.title || 'New conversation';
  const [menuOpen, setMenuOpen] = useState(false);
  // No tooltip of the row stays over the row's open menu.
  const preview = useTooltip(menuOpen ? null : entry.preview || null);
  return (
    <div className="conv-entry" data-conversation-id={entry.id}>
      {preview.tooltip}
      {editing ? (
        <InlineTitle
          initial={entry.title}
          max={TITLE_MAX}
          onSave={(t) => void chat.rename(entry.id, t)}
          onDone={() => setEditing(false)}
        />
      ) : (
        <button
          className="conv-item"
          aria-description={entry.preview || undefined}
          aria-current={current ? 'page' : undefined}
          {...preview.handlers}
          onClick={() => useRouter.getState().go({ name: 'chat', conversationId: entry.id })}
          onDoubleClick={() => setEditing(true)}
        >
          <span>{title}</span>
          {streaming && <i className="live-dot" aria-label="Replying" />}
        </button>
      )}
      {!editing && (
        <PopupMenu
          label={`More for ${title}`}
          button="⋯"
          buttonClassName="icon-button conv-more"
          onOpenChange={setMenuOpen}
          entries={[
            { label: 'Rename', onSelect: () => setEditing(true) },
            { label: entry.pinned ? 'Unpin' : 'Pin', onSelect: () => void chat.setPinned(entry.id, !entry.pinned) },
            { label: 'Delete', danger: true, onSelect: () => setDeleting(true) },
          ]}
        />
      )}
      {deleting && <ConfirmDeleteConversation conversationId={entry.id} title={title} onClose={() => setDeleting(false)} />}
    </div>
  );
}

export function ConversationList() {
  const conversations = useChat((s) => s.conversations);
  const loaded = useChat((s) => s.loaded);
  const listError = useChat((s) => s.listError);
  const streaming = useChat((s) => s.streaming);
  const route = useRouter((s) => s.route);
  const now = useClock(300_000);
  const nav = useRef<HTMLElement>(null);

  useEffect(() => {
    if (!useChat.getState().loaded) void useChat.getState().loadList();
  }, []);

  const startOfToday = useMemo(() => {
    const d = new Date(now);
    return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  }, [now]);

  // One row per group title and per entry, so a long list is windowed as one.
  const rows = useMemo(() => {
    const byGroup = new Map<string, ConversationMeta[]>();
    for (const entry of conversations) {
      const name = groupOf(entry, startOfToday);
      const list = byGroup.get(name);
      if (list) list.push(entry);
      else byGroup.set(name, [entry]);
    }
    const out: Row[] = [];
    for (const name of GROUPS) {
      const entries = byGroup.get(name);
      if (!entries) continue;
      out.push({ key: `group:${name}`, title: name });
      for (const entry of entries) out.push({ key: entry.id, entry });
    }
    return out;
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
    <nav ref={nav} aria-label="Conversations">
      <Windowed
        count={rows.length}
        itemKey={(i) => rows[i].key}
        estimate={(i) => (rows[i].entry ? ENTRY_PX : TITLE_PX)}
        scroller={() => nav.current?.closest<HTMLElement>('.sidebar-list') ?? null}
        render={(i) => {
          const { entry, title } = rows[i];
          return entry ? (
            <Entry entry={entry} current={route.name === 'chat' && route.conversationId === entry.id} streaming={Boolean(streaming[entry.id])} />
          ) : (
            <div className="conv-group-title">{title}</div>
          );
        }}
      />
    </nav>
  );
}
