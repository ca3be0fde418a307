// One conversation: its messages as the chat store holds them, and its composer.
import { useEffect, useState } from 'react';
import { useChat } from '../stores/chat';
import { useClaudeStatus } from '../stores/claudeStatus';
import { useRouter } from '../stores/router';
import type { ChatMessage } from '../types/chat';
import { Composer } from './Composer';

function textOf(message: ChatMessage): string {
  return message.blocks
    .filter((b) => b.type === 'text')
    .map((b) => (b as { text: string }).text)
    .join('\n\n');
}

function AssistantMessage({ conversationId, message, last }: { conversationId: string; message: ChatMessage; last: boolean }) {
  const text = textOf(message);
  const tools = message.blocks.filter((b) => b.type === 'tool');
  const lastBlock = message.blocks[message.blocks.length - 1];
  const idle =
    !lastBlock || (lastBlock.type === 'tool' && lastBlock.status !== 'running' && lastBlock.status !== 'pending') || (lastBlock.type === 'text' && !lastBlock.text);
  return (
    <div className="msg-assistant">
      {tools.map((t) => t.type === 'tool' && (
        <div key={t.id} className="msg-row">
          {t.title || t.name}
          {t.status === 'pending' ? ' · Waiting for approval' : t.status === 'error' ? ' · Failed' : t.status === 'denied' ? ' · Denied' : ''}
        </div>
      ))}
      {text}
      {message.status === 'streaming' && idle && <div className="msg-row">{message.blocks.length ? 'Working…' : 'Thinking…'}</div>}
      {message.status === 'error' && (
        <div className="msg-error">
          Orvo couldn't finish this reply{message.error ? ` — ${message.error}` : ''}
          {last && (
            <>
              {' '}
              <button className="link-button" onClick={() => void useChat.getState().retry(conversationId)}>
                Retry
              </button>
            </>
          )}
        </div>
      )}
      {message.status === 'complete' && !text && tools.length === 0 && <div className="msg-row">No reply text.</div>}
      {message.status === 'stopped' && <div className="msg-row">Stopped</div>}
    </div>
  );
}

export function ChatPage({ conversationId }: { conversationId: string }) {
  const conversation = useChat((s) => s.byId[conversationId]);
  const openError = useChat((s) => s.openErrors[conversationId]);
  const [slow, setSlow] = useState(false);

  useEffect(() => {
    void useChat.getState().open(conversationId);
    useClaudeStatus.getState().ensureLoaded();
    setSlow(false);
    const timer = setTimeout(() => setSlow(true), 220);
    return () => clearTimeout(timer);
  }, [conversationId]);

  let body;
  if (conversation && conversation.messages.length > 0) {
    const lastAssistant = [...conversation.messages].reverse().find((m) => m.role === 'assistant');
    body = (
      <div className="chat-thread">
        {conversation.messages.map((m) =>
          m.role === 'user' ? (
            <div key={m.id} className="msg-user">
              {textOf(m)}
            </div>
          ) : (
            <AssistantMessage key={m.id} conversationId={conversationId} message={m} last={m === lastAssistant} />
          ),
        )}
      </div>
    );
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
    body = (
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
        <span className="chat-title">{conversation?.title || 'New conversation'}</span>
      </div>
      <div className="chat-scroll">{body}</div>
      <div className="chat-footer">
        <Composer conversationId={conversationId} projectId={conversation?.projectId ?? null} autoFocus />
      </div>
    </div>
  );
}
