// The message box of the home page, a conversation and the quick window: draft, attachments, model
// choice, send and stop. A send that fails gives the draft and the attachments back.
import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type ClipboardEvent,
  type KeyboardEvent,
  type RefObject,
} from 'react';
import { importPasted, pickAndImport } from './attachments';
import { AttachmentView } from './AttachmentView';
import { ModelPicker } from './ModelPicker';
import { showNotConnected, useChat } from './store';
import { claudeStatusLine, useClaudeStatus } from '../claude/claudeStatus';
import { HOME_COMPOSER, useComposer } from './composer';
import { useRouter } from '../stores/router';
import { toast } from '../stores/toasts';
import { PlusIcon, SendIcon, StopIcon } from '../app/Icons';
import { TalkButton } from '../voice/TalkButton';
import { useTooltip } from '../app/Tooltip';
import { useSave } from '../lib/typing';

import './chat.css';
import './composer.css';

interface ComposerProps {
  conversationId: string | null;
  projectId?: string | null;
  placeholder?: string;
  autoFocus?: boolean;
}

const EMPTY: never[] = [];
// The tallest the message box grows, in pixels; past it the text scrolls.
const COMPOSER_MAX_HEIGHT = 220;

// The page draws this tooltip, so that it goes with the button when the reply ends: a native one would stay
// over the Send button that takes the button's place under a pointer that has not moved.
function StopButton({ onStop }: { onStop: () => void }) {
  const { handlers, tooltip } = useTooltip('Stop reply (Esc)');
  return (
    <>
      <button className="send-button" aria-label="Stop reply" {...handlers} onClick={onStop}>
        <StopIcon />
      </button>
      {tooltip}
    </>
  );
}

interface DraftBoxProps {
  draftKey: string;
  input: RefObject<HTMLTextAreaElement | null>;
  placeholder: string;
  onKeyDown: (event: KeyboardEvent<HTMLTextAreaElement>) => void;
  onPaste: (event: ClipboardEvent<HTMLTextAreaElement>) => void;
}

// The message box. The text typed is the box's own (a key renders nothing): each change goes to the store,
// and a change made there (a draft given back after a failed send, cleared after sending, filled in from
// elsewhere, another conversation's draft) is put in the box.
const DraftBox = memo(function DraftBox({ draftKey, input, placeholder, onKeyDown, onPaste }: DraftBoxProps) {
  // The box grows with its text up to a limit, and its height is read as it stands: text that still fills the
  // box, or more, is as tall as the box scrolls. Only a change that may have made it shorter than the box (text
  // taken out, or replaced, while it fits) is measured from no height at all, which lays the page out once more:
  // in a long draft, which overflows the box, a BackSpace costs no more than a key typed.
  const sized = useRef('');
  const fit = useCallback((el: HTMLTextAreaElement) => {
    const text = el.value;
    const before = sized.current;
    sized.current = text;
    if (el.scrollHeight <= el.clientHeight) {
      if (text.length > before.length && text.startsWith(before)) return;
      el.style.height = 'auto';
    }
    const height = `${Math.min(el.scrollHeight, COMPOSER_MAX_HEIGHT)}px`;
    if (el.style.height !== height) el.style.height = height;
  }, []);

  useLayoutEffect(() => {
    const el = input.current;
    if (!el) return;
    el.value = useComposer.getState().drafts[draftKey] ?? '';
    sized.current = '';
    fit(el);
    return useComposer.subscribe((state) => {
      const text = state.drafts[draftKey] ?? '';
      if (el.value === text) return;
      el.value = text;
      fit(el);
    });
  }, [draftKey, input, fit]);

  return (
    <textarea
      ref={input}
      rows={1}
      placeholder={placeholder}
      aria-label="Message"
      onChange={(e) => {
        fit(e.currentTarget);
        useComposer.getState().setDraft(draftKey, e.currentTarget.value);
      }}
      onKeyDown={onKeyDown}
      onPaste={onPaste}
    />
  );
});

export function Composer({ conversationId, projectId = null, placeholder, autoFocus }: ComposerProps) {
  const key = conversationId ?? HOME_COMPOSER;
  // The draft itself is the message box's: a key renders this only when the draft starts or stops being blank.
  const hasText = useComposer((s) => (s.drafts[key] ?? '').trim() !== '');
  const attachments = useComposer((s) => s.attachments[key] ?? EMPTY);
  const pending = useComposer((s) => s.pending[key] ?? EMPTY);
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

  const hasContent = hasText || attachments.length > 0;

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
    setSendingOwn(true);
    try {
      const claude = useClaudeStatus.getState();
      if (claude.knownReady() === false && (await claude.isReady()) === false) {
        const now = useClaudeStatus.getState();
        showNotConnected(claudeStatusLine(now.status, now.error));
        return;
      }
      const state = useComposer.getState();
      const text = state.drafts[key] ?? '';
      const files = state.attachments[key] ?? [];
      state.clear(key);
      try {
        await useChat.getState().send({ conversationId, text, attachments: files, source: 'text', projectId, model: state.model });
      } catch {
        const route = useRouter.getState().route;
        const target = !conversationId && route.name === 'chat' ? route.conversationId : key;
        useComposer.getState().restore(target, text, files);
      }
    } finally {
      setSendingOwn(false);
    }
  }

  // Enter comes in order with the keys before it; a click may come ahead of the last of them.
  const sendButton = useSave(send).button;

  function onKeyDown(event: KeyboardEvent<HTMLTextAreaElement>) {
    if (event.key === 'Enter' && !event.shiftKey && !event.nativeEvent.isComposing) {
      event.preventDefault();
      void send();
    } else if (event.key === 'Escape' && streaming && conversationId) {
      event.preventDefault();
      void useChat.getState().stop(conversationId);
    }
  }

  function onPaste(event: ClipboardEvent<HTMLTextAreaElement>) {
    const data = event.clipboardData;
    const files = Array.from(data?.files ?? []);
    if (files.length === 0 || (data?.getData('text/plain') ?? '') !== '') return;
    event.preventDefault();
    void importPasted(key, files);
  }

  // The box's handlers stay the same functions from render to render, and call the latest of these.
  const handlers = useRef({ onKeyDown, onPaste });
  handlers.current = { onKeyDown, onPaste };
  const keyDown = useCallback((event: KeyboardEvent<HTMLTextAreaElement>) => handlers.current.onKeyDown(event), []);
  const paste = useCallback((event: ClipboardEvent<HTMLTextAreaElement>) => handlers.current.onPaste(event), []);

  return (
    <div className="composer" data-composer={key}>
      {(attachments.length > 0 || pending.length > 0) && (
        <div className="composer-attachments">
          {attachments.map((a) => (
            <AttachmentView key={a.id} attachment={a} onRemove={() => useComposer.getState().removeAttachment(key, a.id)} />
          ))}
          {pending.map((p) => (
            <span key={p.id} className="attachment pending" aria-busy="true">
              <span className="spinner small" /> <span className="attachment-name">{p.name}</span>
            </span>
          ))}
        </div>
      )}
      <div className="composer-row">
        <button type="button" className="icon-button composer-attach" aria-label="Attach files" title="Attach files" onClick={() => void pickAndImport(key)}>
          <PlusIcon />
        </button>
        <DraftBox
          draftKey={key}
          input={input}
          placeholder={placeholder ?? (conversationId ? 'Reply to Orvo…' : 'Ask Orvo anything…')}
          onKeyDown={keyDown}
          onPaste={paste}
        />
        <TalkButton conversationId={conversationId} />
        <ModelPicker />
        {streaming && conversationId ? (
          <StopButton
            onStop={() => {
              // The button goes away with the reply: the owner types on in the message box.
              input.current?.focus();
              void useChat.getState().stop(conversationId);
            }}
          />
        ) : (
          <button className="send-button" aria-label="Send" disabled={!hasContent || sendingOwn} {...sendButton}>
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
