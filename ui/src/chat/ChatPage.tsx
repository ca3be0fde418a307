// One conversation: its header (title, pin, project, model), its messages and its composer.
import { useEffect, useState } from 'react';
import { ConfirmDeleteConversation } from './ConfirmDeleteConversation';
import { DropOverlay, useDropTarget } from './DropZone';
import { modelLabel } from './format';
import { loadHeaderProjects, useHeaderProjects } from './headerProjects';
import { MessageList } from './MessageList';
import { PopupMenu } from './PopupMenu';
import { MarkGlyph } from '../projects/MarkGlyph';
import { colorRgb } from '../projects/projectModel';
import { useChat } from './store';
import { useClaudeStatus } from '../claude/claudeStatus';
import { useRouter } from '../stores/router';
import type { ClaudeStatus } from './types';
import { Composer } from './Composer';
import { InlineTitle } from './ConversationList';

const LOADING_PLACEHOLDER_MS = 220;

/** How the ready connection is billed, for the model chip. */
export function planLabel(status: ClaudeStatus | null): string {
  if (!status?.ready) return '';
  if (status.usageSource === 'subscription') {
    const type = (status.auth?.subscriptionType ?? '').trim();
    return type ? `${type[0].toUpperCase()}${type.slice(1)} plan` : 'Subscription';
  }
  if (status.usageSource === 'api') return 'API key';
  return '';
}

export function ChatPage({ conversationId }: { conversationId: string }) {
  const conversation = useChat((s) => s.byId[conversationId]);
  const openError = useChat((s) => s.openErrors[conversationId]);
  const claude = useClaudeStatus((s) => s.status);
  const project = useHeaderProjects((s) => (conversation?.projectId ? s.byId[conversation.projectId] : undefined));
  const [slow, setSlow] = useState(false);
  const [renaming, setRenaming] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const dropCount = useDropTarget(conversationId);

  useEffect(() => {
    void useChat.getState().open(conversationId);
    loadHeaderProjects();
    useClaudeStatus.getState().ensureLoaded();
    setSlow(false);
    const timer = setTimeout(() => setSlow(true), LOADING_PLACEHOLDER_MS);
    return () => clearTimeout(timer);
  }, [conversationId]);

  const chat = useChat.getState();
  const title = conversation?.title || 'New conversation';
  const chip = [modelLabel(conversation?.model), planLabel(claude)].filter(Boolean).join(' · ');
  const projectId = conversation?.projectId ?? null;
  const openProject = () => projectId && useRouter.getState().go({ name: 'project', projectId });

  let body;
  if (conversation && conversation.messages.length > 0) {
    body = <MessageList conversationId={conversationId} messages={conversation.messages} />;
  } else if (openError && !conversation) {
    body = (
      <div className="empty-state">
        <h2>Couldn't open this conversation</h2>
        <p>{openError}</p>
        <div className="actions">
          <button className="chip" onClick={() => useRouter.getState().go({ name: 'home' })}>
            Home
          </button>
          <button className="pill-button" onClick={() => void useChat.getState().open(conversationId)}>
            Try again
          </button>
        </div>
      </div>
    );
  } else if (conversation) {
    body = project ? (
      <div className="empty-state">
        <h2>New chat in {project.name}</h2>
        <p>Orvo works with this project's context and folder. Ask away.</p>
      </div>
    ) : (
      <div className="empty-state">
        <h2>New conversation</h2>
        <p>Ask anything, or drop a file here to get started.</p>
      </div>
    );
  } else {
    body = <div className="empty-state">{slow && <div className="spinner" aria-label="Loading" />}</div>;
  }

  return (
    <div className="chat-page">
      <div className="chat-header">
        {renaming && conversation ? (
          <InlineTitle initial={conversation.title} max={120} onSave={(t) => void chat.rename(conversationId, t)} onDone={() => setRenaming(false)} />
        ) : (
          <button className="chat-title" title="Rename" onClick={() => conversation && setRenaming(true)}>
            {title}
          </button>
        )}
        {conversation?.pinned && (
          <span className="pin-mark" aria-label="Pinned" title="Pinned">
            ⚲
          </span>
        )}
        {project && (
          <button className="project-chip" style={{ ['--project-rgb' as string]: colorRgb(project.color) }} onClick={openProject}>
            <span className="project-chip-mark">
              <MarkGlyph project={project} />
            </span>
            {project.name}
          </button>
        )}
        <span className="chat-header-space" />
        {chip && <span className="model-chip">{chip}</span>}
        {conversation && (
          <PopupMenu
            label="Conversation menu"
            button="⋯"
            entries={[
              { label: 'Rename', onSelect: () => setRenaming(true) },
              { label: conversation.pinned ? 'Unpin' : 'Pin', onSelect: () => void chat.setPinned(conversationId, !conversation.pinned) },
              { label: 'Open project', hidden: !projectId, onSelect: () => openProject() },
              { label: 'Delete', danger: true, onSelect: () => setDeleting(true) },
            ]}
          />
        )}
      </div>
      <div className="chat-scroll">{body}</div>
      <div className="chat-footer">
        <Composer conversationId={conversationId} projectId={projectId} autoFocus />
      </div>
      <DropOverlay count={dropCount} />
      {deleting && <ConfirmDeleteConversation conversationId={conversationId} title={title} onClose={() => setDeleting(false)} />}
    </div>
  );
}
