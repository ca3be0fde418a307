// The messages of one conversation. It follows the newest content while the owner is at the bottom,
// renders a streaming reply paragraph by paragraph, and folds a finished reply's steps away.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { writeClipboardText } from '../shell';
import { useChat } from './store';
import { useComposer } from './composer';
import { useClaudeStatus } from '../claude/claudeStatus';
import type { ChatMessage } from './types';
import { AttachmentView } from './AttachmentView';
import { foldSteps, messageItems, messageTime, streamingParagraphs, textOf, usageLine, type MessageItem } from './format';
import { Markdown } from './Markdown';
import { ToolRow } from './ToolRow';
import { Windowed } from '../lib/Windowed';

import './chat.css';

const FOLLOW_WITHIN_PX = 56;
const COPIED_MS = 1400;
/** The thread's CSS gap between messages, kept by the windowed list too. */
const THREAD_GAP_PX = 18;

function CopyButton({ text }: { text: string }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);
  return (
    <button
      className="msg-action"
      onClick={() =>
        writeClipboardText(text)
          .catch(() => navigator.clipboard?.writeText(text))
          .then(() => setCopied(true), () => {})
      }
    >
      {copied ? 'Copied' : 'Copy'}
    </button>
  );
}

function Collapsible({ label, className, children }: { label: string; className: string; children: ReactNode }) {
  const [open, setOpen] = useState(false);
  return (
    <div className={className}>
      <button className="fold-head" aria-expanded={open} onClick={() => setOpen(!open)}>
        <span className="fold-caret" aria-hidden>
          {open ? '▾' : '▸'}
        </span>
        {label}
      </button>
      {open && <div className="fold-body">{children}</div>}
    </div>
  );
}

function StreamingText({ text }: { text: string }) {
  const parts = streamingParagraphs(text);
  return (
    <div className="msg-text">
      {parts.map((part, i) => (
        <Markdown key={i} text={part} />
      ))}
    </div>
  );
}

function Item(props: { item: MessageItem; message: ChatMessage; isLastItem: boolean; conversationId: string }) {
  const { item, message, isLastItem } = props;
  const streaming = message.status === 'streaming';
  if (item.kind === 'tools') {
    return (
      <div className="tool-group">
        {item.tools.map((tool) => (
          <ToolRow key={tool.id} tool={tool} conversationId={streaming ? props.conversationId : null} />
        ))}
      </div>
    );
  }
  if (item.kind === 'thinking') {
    const live = streaming && item.index === message.blocks.length - 1;
    return (
      <Collapsible label={live ? 'Thinking…' : 'Thought process'} className="thinking">
        <div className="thinking-text">{item.text}</div>
      </Collapsible>
    );
  }
  if (!item.text) return null;
  return streaming && isLastItem ? <StreamingText text={item.text} /> : (
    <div className="msg-text">
      <Markdown text={item.text} />
    </div>
  );
}

function showsProgress(message: ChatMessage): boolean {
  const last = message.blocks[message.blocks.length - 1];
  if (!last) return false;
  if (last.type === 'tool') return last.status === 'running' || last.status === 'pending';
  if (last.type === 'text') return last.text !== '';
  return true;
}

function hasContent(message: ChatMessage): boolean {
  return message.blocks.some((b) => b.type !== 'text' || b.text.trim() !== '');
}

function AssistantMessage(props: { conversationId: string; message: ChatMessage; last: boolean; usageSource?: string }) {
  const { conversationId, message, last, usageSource } = props;
  const { steps, count, rest } = foldSteps(message);
  const items = steps.length > 0 ? rest : messageItems(message.blocks);
  const streaming = message.status === 'streaming';
  // The Retry button goes away with the failed reply, so the focus is handed to the composer: what the owner
  // types next lands there.
  const retry = () => {
    useComposer.getState().requestFocus(conversationId);
    void useChat.getState().retry(conversationId);
  };
  const notice = useChat((s) => s.notices[message.id]);
  const usage = usageLine(message.usage, usageSource);
  const time = messageTime(message.createdAt);
  return (
    <div className={`msg-assistant status-${message.status}`} data-message-id={message.id}>
      {steps.length > 0 && (
        <Collapsible label={count === 1 ? '1 step' : `${count} steps`} className="steps">
          {steps.map((item) => (
            <Item key={item.index} item={item} message={message} isLastItem={false} conversationId={conversationId} />
          ))}
        </Collapsible>
      )}
      {items.map((item, i) => (
        <Item key={item.index} item={item} message={message} isLastItem={i === items.length - 1} conversationId={conversationId} />
      ))}
      {streaming && !showsProgress(message) && (
        <div className="msg-row msg-working">
          <span className="spinner small" /> {notice ?? (message.blocks.length > 0 ? 'Working…' : 'Thinking…')}
        </div>
      )}
      {message.status === 'error' && (
        <div className="msg-error" role="alert">
          <div className="msg-error-title">Orvo couldn't finish this reply</div>
          {message.error && <div className="msg-error-text">{message.error}</div>}
          {last && (
            <button className="link-button" onClick={retry}>
              Retry
            </button>
          )}
        </div>
      )}
      {message.status === 'complete' && !hasContent(message) && <div className="msg-row">No reply text.</div>}
      {!streaming && (
        <div className="msg-footer">
          {message.status === 'stopped' && <span className="msg-stopped">Stopped</span>}
          {textOf(message).trim() !== '' && <CopyButton text={textOf(message)} />}
          {last && message.status !== 'error' && (
            <button className="msg-action" onClick={retry}>
              Retry
            </button>
          )}
          <span className="msg-time">{usage ? `${time} · ${usage}` : time}</span>
        </div>
      )}
    </div>
  );
}

function UserMessage({ message }: { message: ChatMessage }) {
  const text = textOf(message);
  return (
    <div className="msg-user" data-message-id={message.id}>
      {message.attachments.length > 0 && (
        <div className="msg-attachments">
          {message.attachments.map((a) => (
            <AttachmentView key={a.id} attachment={a} />
          ))}
        </div>
      )}
      {text && <div className="msg-user-text">{text}</div>}
      <div className="msg-footer">
        {message.source === 'voice' && <span className="badge">Voice</span>}
        <span className="msg-time">{messageTime(message.createdAt)}</span>
        {text && <CopyButton text={text} />}
      </div>
    </div>
  );
}

export function MessageList({ conversationId, messages }: { conversationId: string; messages: ChatMessage[] }) {
  const scroller = useRef<HTMLDivElement>(null);
  const [following, setFollowing] = useState(true);
  const followingRef = useRef(true);
  const usageSource = useClaudeStatus((s) => s.status?.usageSource);
  const streaming = useChat((s) => Boolean(s.streaming[conversationId]));
  const lastAssistant = messages.findLast((m) => m.role === 'assistant');
  const lastMessage = messages[messages.length - 1];

  const follow = (on: boolean) => {
    followingRef.current = on;
    setFollowing(on);
  };
  const toBottom = (smooth: boolean) => {
    const el = scroller.current;
    if (!el) return;
    if (smooth && typeof el.scrollTo === 'function') el.scrollTo({ top: el.scrollHeight, behavior: 'smooth' });
    else el.scrollTop = el.scrollHeight;
  };

  // The owner's own new message brings the view back to the bottom.
  const lastUserId = lastMessage?.role === 'user' ? lastMessage.id : null;
  useLayoutEffect(() => {
    if (lastUserId) {
      follow(true);
      toBottom(false);
    }
  }, [lastUserId]);

  useLayoutEffect(() => {
    if (followingRef.current) toBottom(false);
  });

  // The list's box shrinks when the composer under it grows (more lines, an attachment): a list that
  // follows the latest lines keeps them in view.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    let height = el.clientHeight;
    const observer = new ResizeObserver(() => {
      if (el.clientHeight !== height && followingRef.current) toBottom(false);
      height = el.clientHeight;
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  return (
    <div className="message-scroll-wrap">
      <div
        ref={scroller}
        className="message-scroll"
        onWheel={(event) => {
          if (event.deltaY < 0) follow(false);
        }}
        onScroll={() => {
          const el = scroller.current;
          if (!el) return;
          const near = el.scrollHeight - el.scrollTop - el.clientHeight <= FOLLOW_WITHIN_PX;
          if (near && !followingRef.current) follow(true);
        }}
      >
        <div className="chat-thread" role="log" aria-label="Messages">
          <Windowed
            count={messages.length}
            itemKey={(i) => messages[i].id}
            estimate={(i) => (messages[i].role === 'user' ? 90 : 220)}
            scroller={() => scroller.current}
            gap={THREAD_GAP_PX}
            slotClassName="msg-slot"
            render={(i) => {
              const m = messages[i];
              return m.role === 'user' ? (
                <UserMessage message={m} />
              ) : (
                <AssistantMessage conversationId={conversationId} message={m} last={m === lastAssistant} usageSource={usageSource} />
              );
            }}
          />
        </div>
      </div>
      {!following && (
        <button
          className="jump-latest"
          onClick={() => {
            follow(true);
            toBottom(true);
          }}
        >
          {streaming ? 'Orvo is replying' : 'Jump to latest'}
        </button>
      )}
    </div>
  );
}
