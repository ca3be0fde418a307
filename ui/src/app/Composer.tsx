// The message box of the home page, a conversation and the quick window.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { useChat } from '../stores/chat';
import { useClaudeStatus } from '../stores/claudeStatus';
import { HOME_COMPOSER, useComposer } from '../stores/composer';
import { useRouter } from '../stores/router';
import { toast } from '../stores/toasts';
import { SendIcon, StopIcon } from './Icons';

interface ComposerProps {
  conversationId: string | null;
  projectId?: string | null;
  placeholder?: string;
  autoFocus?: boolean;
}

export function Composer({ conversationId, projectId = null, placeholder, autoFocus }: ComposerProps) {
  const key = conversationId ?? HOME_COMPOSER;
  const draft = useComposer((s) => s.drafts[key] ?? '');
  const attachments = useComposer((s) => s.attachments[key]);
  const focusTick = useComposer((s) => s.focusTick[key] ?? 0);
  const streaming = useChat((s) => (conversationId ? Boolean(s.streaming[conversationId]) : false));
  const claudeReady = useClaudeStatus((s) => s.status?.ready ?? null);
  const [sendingOwn, setSendingOwn] = useState(false);
  const input = useRef<HTMLTextAreaElement>(null);

  useEffect(() => {
    if (autoFocus || focusTick > 0) {
      const el = input.current;
      if (!el) return;
      el.focus();
      el.setSelectionRange(el.value.length, el.value.length);
    }
  }, [autoFocus, focusTick]);

  useEffect(() => {
    const el = input.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${Math.min(el.scrollHeight, 220)}px`;
  }, [draft]);

  const hasContent = draft.trim() !== '' || (attachments?.length ?? 0) > 0;

  async function send() {
    if (sendingOwn || !hasContent) return;
    const composer = useComposer.getState();
    if (streaming) {
      toast.show('Orvo is still replying', {
        id: 'chat-busy',
        description: 'Your message is kept here. Send it when the reply is done, or stop it now.',
        action: conversationId ? { label: 'Stop', onClick: () => void useChat.getState().stop(conversationId) } : undefined,
      });
      return;
    }
    if ((composer.pending[key]?.length ?? 0) > 0) {
      toast.show('Still attaching files…', { id: 'attaching', description: 'Your message will be ready in a moment.' });
      return;
    }
    const text = draft;
    const files = attachments ?? [];
    composer.clear(key);
    setSendingOwn(true);
    try {
      await useChat.getState().send({
        conversationId,
        text,
        attachments: files,
        source: 'text',
        projectId,
        model: composer.model,
      });
    } catch {
      const route = useRouter.getState().route;
      const target = !conversationId && route.name === 'chat' ? route.conversationId : key;
      useComposer.getState().restore(target, text, files);
    } finally {
      setSendingOwn(false);
    }
  }

  function onKeyDown(event: KeyboardEvent<HTMLTextAreaElement>) {
    if (event.key === 'Enter' && !event.shiftKey && !event.nativeEvent.isComposing) {
      event.preventDefault();
      void send();
    } else if (event.key === 'Escape' && streaming && conversationId) {
      event.preventDefault();
      void useChat.getState().stop(conversationId);
    }
  }

  return (
    <div className="composer">
      <div className="composer-row">
        <textarea
          ref={input}
          rows={1}
          value={draft}
          placeholder={placeholder ?? (conversationId ? 'Reply to Orvo…' : 'Ask Orvo anything…')}
          aria-label="Message"
          onChange={(e) => useComposer.getState().setDraft(key, e.target.value)}
          onKeyDown={onKeyDown}
        />
        {streaming && conversationId ? (
          <button
            className="send-button"
            aria-label="Stop reply"
            title="Stop reply (Esc)"
            onClick={() => void useChat.getState().stop(conversationId)}
          >
            <StopIcon />
          </button>
        ) : (
          <button className="send-button" aria-label="Send" disabled={!hasContent || sendingOwn} onClick={() => void send()}>
            <SendIcon />
          </button>
        )}
      </div>
      {claudeReady === false && (
        <div className="composer-note">
          Claude isn't connected ·{' '}
          <button className="link-button" onClick={() => useRouter.getState().go({ name: 'settings', section: 'claude' })}>
            Connect
          </button>
        </div>
      )}
    </div>
  );
}
