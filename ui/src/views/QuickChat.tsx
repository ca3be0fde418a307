// The quick window: one conversation in a small floating panel, summoned by a shortcut from anywhere.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { Avatar } from '../app/Avatar';
import { CloseIcon, ExpandWindowIcon, MinusIcon } from '../app/Icons';
import { Toaster } from '../app/Toaster';
import { ApprovalDialog } from '../approvals/ApprovalDialog';
import { Composer } from '../chat/Composer';
import { HOME_COMPOSER, useComposer } from '../chat/composer';
import { MessageList } from '../chat/MessageList';
import { useChat } from '../chat/store';
import { errorMessage, invoke, subscribe } from '../ipc';
import { dragWindow, windowOps } from '../shell';
import { useRouter } from '../stores/router';
import { useSettings } from '../stores/settings';
import { applyTheme, watchSystemPreferences } from '../theme';
import './views.css';

export const QUICK_OPENED_EVENT = 'quick://opened';
export const QUICK_RUN_EVENT = 'quick://run';
const COMPOSER_HEIGHT_UNMEASURED = 96;

/** Back to an empty quick chat: home route, no draft, a fresh composer that takes the focus. */
function resetQuick(bump: () => void) {
  useRouter.getState().go({ name: 'home' });
  useComposer.getState().clear(HOME_COMPOSER);
  bump();
}

export function QuickChat() {
  const route = useRouter((s) => s.route);
  const settings = useSettings((s) => s.settings);
  const conversationId = route.name === 'chat' ? route.conversationId : null;
  const conversation = useChat((s) => (conversationId ? s.byId[conversationId] : undefined));
  const [resets, setResets] = useState(0);
  const [composerHeight, setComposerHeight] = useState(COMPOSER_HEIGHT_UNMEASURED);
  const footer = useRef<HTMLDivElement>(null);

  const bump = useCallback(() => setResets((n) => n + 1), []);
  const takePending = useCallback(async () => {
    let text: string | null = null;
    try {
      text = await invoke('quick_take_pending');
    } catch (failure) {
      console.error('[quick] could not read the pending instruction:', errorMessage(failure));
      return;
    }
    if (!text) return;
    resetQuick(bump);
    // The chat store reports its own failures; a new conversation moves this window's router to it.
    void useChat
      .getState()
      .send({ conversationId: null, text, source: 'text', model: useComposer.getState().model })
      .catch(() => {});
  }, [bump]);

  useEffect(() => {
    void useSettings.getState().load();
    const unwatch = watchSystemPreferences(() => applyTheme(useSettings.getState().settings));
    resetQuick(bump);
    void takePending();
    const offOpened = subscribe(QUICK_OPENED_EVENT, () => resetQuick(bump));
    const offRun = subscribe(QUICK_RUN_EVENT, () => void takePending());
    // Escape hides the window unless a dialog or menu inside it took the key. Those listen on the window
    // too, some after this page did, so the question waits until every listener has had the event.
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      setTimeout(() => {
        if (!event.defaultPrevented) void windowOps.hide().catch(() => {});
      }, 0);
    };
    window.addEventListener('keydown', onKey);
    return () => {
      unwatch();
      offOpened();
      offRun();
      window.removeEventListener('keydown', onKey);
    };
  }, [bump, takePending]);
  useEffect(() => applyTheme(settings), [settings]);
  useEffect(() => {
    if (conversationId) void useChat.getState().open(conversationId);
  }, [conversationId]);
  useLayoutEffect(() => {
    const node = footer.current;
    if (!node || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setComposerHeight(node.offsetHeight || COMPOSER_HEIGHT_UNMEASURED));
    observer.observe(node);
    return () => observer.disconnect();
  }, []);

  const messages = conversation?.messages ?? [];
  const expand = () =>
    void invoke('quick_expand', { conversationId }).catch((failure: unknown) =>
      console.error('[quick] expand failed:', errorMessage(failure)),
    );
  return (
    <div className="quick">
      <div className="quick-avatar">
        <Avatar size={40} glow={false} />
      </div>
      <div className="quick-panel">
        <div className="quick-header">
          <div className="quick-drag" title="Drag to move" onMouseDown={dragWindow}>
            Orvo
          </div>
          <button className="icon-button" aria-label="Minimize to taskbar" title="Minimize to taskbar" onClick={() => void windowOps.minimize().catch(() => {})}>
            <MinusIcon />
          </button>
          <button className="icon-button" aria-label="Open in full Orvo" title="Open in full Orvo" onClick={expand}>
            <ExpandWindowIcon />
          </button>
          <button className="icon-button" aria-label="Close" title="Close" onClick={() => void windowOps.hide().catch(() => {})}>
            <CloseIcon />
          </button>
        </div>
        <div className="quick-body" style={{ paddingBottom: composerHeight > 0 ? 8 : undefined }}>
          {conversationId && messages.length > 0 ? (
            <div className="quick-thread">
              <MessageList conversationId={conversationId} messages={messages} />
            </div>
          ) : (
            <div className="empty-state">
              <h2>Ask Orvo anything</h2>
              <p>A quick chat. Open it in full Orvo any time with the expand button.</p>
            </div>
          )}
        </div>
        <div className="quick-footer" ref={footer}>
          <Composer key={`${conversationId ?? HOME_COMPOSER}-${resets}`} conversationId={conversationId} placeholder="Message Orvo" autoFocus />
        </div>
      </div>
      <ApprovalDialog />
      <Toaster placement="top-center" />
    </div>
  );
}
