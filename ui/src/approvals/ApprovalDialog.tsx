// The overlay in which the owner answers the chat engine's tool-permission requests, one at a time,
// oldest first. It stays mounted for the life of the main window and shows itself while one waits.
import { useEffect, useRef } from 'react';
import { toolDisplayName } from '../chat/format';
import { useChat } from '../chat/store';
import type { ApprovalDecision, ApprovalRisk } from './types';
import { followApprovals, respondToHead, riskOf, useApprovals } from './approvals';
import './approvals.css';

/** How long Enter is ignored after a request comes up, so a keystroke meant for something else can't allow it. */
export const ENTER_GUARD_MS = 400;

const RISK_LABEL: Record<ApprovalRisk, string> = { low: 'Low risk', medium: 'Medium risk', high: 'High risk' };

function useConversationTitle(conversationId: string | null): string | null {
  return useChat((s) => {
    if (!conversationId) return null;
    const title = s.byId[conversationId]?.title ?? s.conversations.find((c) => c.id === conversationId)?.title;
    return title ? title : null;
  });
}

function giveFocusBack(element: HTMLElement): void {
  if (element.isConnected && element !== document.body) {
    element.focus();
    if (document.activeElement === element) return;
  }
  const composer = document.querySelector<HTMLTextAreaElement>('.composer textarea');
  if (!composer) return;
  composer.focus();
  composer.setSelectionRange(composer.value.length, composer.value.length);
}

export function ApprovalDialog() {
  const head = useApprovals((s) => s.queue[0]);
  const count = useApprovals((s) => s.queue.length);
  const sending = useApprovals((s) => s.sending);
  const conversationTitle = useConversationTitle(head?.conversationId ?? null);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => followApprovals(), []);

  const headId = head?.id;
  const risk = head ? riskOf(head) : 'medium';

  // The request takes the keyboard from wherever the owner was; once the last one is answered it goes back
  // there, or to the message box on screen, so that what is typed next is not lost.
  const before = useRef<HTMLElement | null>(null);
  useEffect(() => {
    if (headId === undefined) {
      const back = before.current;
      before.current = null;
      if (back) giveFocusBack(back);
      return;
    }
    const active = document.activeElement;
    before.current ??= active instanceof HTMLElement && !box.current?.contains(active) ? active : document.body;
    box.current?.focus();
  }, [headId]);

  useEffect(() => {
    if (headId === undefined) return;
    const answer = (decision: ApprovalDecision) => void respondToHead(decision);
    // Captured at the window so that nothing under the overlay (a dialog, the composer) also acts on the key.
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        event.stopPropagation();
        answer('deny');
        return;
      }
      if (event.key !== 'Enter' || event.shiftKey || event.repeat || event.isComposing || event.keyCode === 229) return;
      // A focused button answers Enter with its own click.
      if (event.target instanceof HTMLButtonElement) return;
      event.preventDefault();
      event.stopPropagation();
      const shownAt = useApprovals.getState().headShownAt ?? 0;
      if (risk === 'high' || performance.now() - shownAt < ENTER_GUARD_MS) return;
      answer('allow');
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [headId, risk]);

  if (!head) return null;

  const tool = toolDisplayName(head.toolName);
  const source = conversationTitle ? `From “${conversationTitle}” · ${tool}` : `Orvo is asking to use ${tool}`;
  const heading = head.title || 'Orvo wants to use a tool';
  const busy = sending !== null;

  return (
    <div className="modal-backdrop approval-backdrop">
      <div
        ref={box}
        className={`modal wide approval-dialog risk-${risk}`}
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="approval-heading"
        tabIndex={-1}
      >
        <div className="approval-meta">
          <span className={`approval-risk risk-${risk}`}>{RISK_LABEL[risk]}</span>
          {count > 1 && <span className="approval-count">· 1 of {count}</span>}
        </div>
        <h2 id="approval-heading" className="modal-title approval-heading">
          {heading}
        </h2>
        <div className="modal-body">
          <p className="approval-source">{source}</p>
          {head.detail && <pre className="approval-detail">{head.detail}</pre>}
          {risk === 'high' && (
            <p className="approval-warning">This can change things on your computer. Allow it only if you asked for it.</p>
          )}
        </div>
        <div className="modal-footer">
          <button className="ghost-button" aria-label="Deny" disabled={busy} onClick={() => void respondToHead('deny')}>
            Deny
            <kbd className="kbd approval-hint" aria-hidden="true">
              Esc
            </kbd>
          </button>
          <button className="ghost-button" disabled={busy} onClick={() => void respondToHead('allowSession')}>
            Allow for this session
          </button>
          <button
            className="primary-button"
            aria-label="Allow once"
            disabled={busy}
            onClick={() => void respondToHead('allow')}
          >
            Allow once
            {risk !== 'high' && (
              <kbd className="kbd approval-hint" aria-hidden="true">
                Enter
              </kbd>
            )}
          </button>
        </div>
      </div>
    </div>
  );
}
