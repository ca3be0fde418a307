// The quick window: one conversation in a small floating panel.
import { useEffect } from 'react';
import { Avatar } from '../app/Avatar';
import { Composer } from '../chat/Composer';
import { CloseIcon, ExpandWindowIcon, MinusIcon } from '../app/Icons';
import { dragWindow } from '../app/Sidebar';
import { Toaster } from '../app/Toaster';
import { errorMessage, invoke } from '../ipc';
import { COMING_LATER, isBuilt } from '../lib/comingLater';
import { windowOps } from '../shell';
import { useChat } from '../chat/store';
import { useRouter } from '../stores/router';
import { useSettings } from '../stores/settings';
import { applyTheme, watchSystemPreferences } from '../theme';
import './views.css';

export function QuickChat() {
  const route = useRouter((s) => s.route);
  const settings = useSettings((s) => s.settings);
  const conversationId = route.name === 'chat' ? route.conversationId : null;
  const conversation = useChat((s) => (conversationId ? s.byId[conversationId] : undefined));

  useEffect(() => {
    void useSettings.getState().load();
    return watchSystemPreferences(() => applyTheme(useSettings.getState().settings));
  }, []);
  useEffect(() => applyTheme(settings), [settings]);
  useEffect(() => {
    if (conversationId) void useChat.getState().open(conversationId);
  }, [conversationId]);

  const hasMessages = (conversation?.messages.length ?? 0) > 0;
  return (
    <div className="quick">
      <div className="quick-panel">
        <div className="quick-header">
          <div className="quick-drag" title="Drag to move" onMouseDown={dragWindow}>
            <Avatar size={22} glow={false} />
            Orvo
          </div>
          <button className="icon-button" aria-label="Minimize to taskbar" title="Minimize to taskbar" onClick={() => void windowOps.minimize().catch(() => {})}>
            <MinusIcon />
          </button>
          <button
            className="icon-button"
            aria-label="Open in full Orvo"
            title={isBuilt('quick_expand') ? 'Open in full Orvo' : `Open in full Orvo — ${COMING_LATER}`}
            disabled={!isBuilt('quick_expand')}
            onClick={() =>
              void invoke('quick_expand', { conversationId }).catch((failure: unknown) =>
                console.error('[quick] expand failed:', errorMessage(failure)),
              )
            }
          >
            <ExpandWindowIcon />
          </button>
          <button className="icon-button" aria-label="Close" title="Close" onClick={() => void windowOps.hide().catch(() => {})}>
            <CloseIcon />
          </button>
        </div>
        <div className="quick-body">
          {hasMessages ? (
            <div className="chat-thread">
              {conversation!.messages.map((m) => (
                <div key={m.id} className={m.role === 'user' ? 'msg-user' : 'msg-assistant'}>
                  {m.blocks.map((b) => (b.type === 'text' ? b.text : '')).join('')}
                </div>
              ))}
            </div>
          ) : (
            <div className="empty-state">
              <h2>Ask Orvo anything</h2>
              <p>A quick chat. Open it in full Orvo any time with the expand button.</p>
            </div>
          )}
        </div>
        <div className="quick-footer">
          <Composer conversationId={conversationId} placeholder="Message Orvo" autoFocus />
        </div>
      </div>
      <Toaster placement="top-center" />
    </div>
  );
}
