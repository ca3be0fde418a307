// The overlay in which the owner answers the chat engine's tool-permission requests, one at a time,
// oldest first. It stays mounted for the life of the main window and shows itself while one waits.
import { useEffect, useRef } from 'react';
import { toolDisplayName } from '../chat/format';
import { useChat } from '../chat/store';
import type { ApprovalDecision, ApprovalRisk } from './types';
import { followApprovals, respondToHead, riskOf, useApprovals } from './approvals';
import './approvals.css';

/** How long Enter and Space are ignored after a request comes up, so a keystroke meant for something else can't allow it. */
export const ENTER_GUARD_MS = 400;
/**
 * Keys closer together than this are one burst of typing. A request that comes up during one answers no Enter or
 * Space of it: it waits until the keyboard has been still this long, and an Enter right after other keys is
 * taken as the end of something typed, not as an answer.
 */
export const TYPING_PAUSE_MS = 600;

const RISK_LABEL: Record<ApprovalRisk, string> = { low: 'Low risk', medium: 'Medium risk', high: 'High risk' };

function useConversationTitle(conversationId: string | null): string | null {
  return useChat((s) => {
    if (!conversationId) return null;
    const title = s.byId[conversationId]?.title ?? s.conversations.find((c) => c.id === conversationId)?.title;
    return title ? title : null;
  });
}

const NO_KEY = { came: Number.NEGATIVE_INFINITY, made: Number.NEGATIVE_INFINITY };
const MODIFIERS = new Set(['Shift', 'Control', 'Alt', 'Meta', 'AltGraph', 'CapsLock']);

function isTextField(element: Element | null): element is HTMLElement {
  if (element instanceof HTMLTextAreaElement) return !element.readOnly && !element.disabled;
  if (element instanceof HTMLInputElement) return !element.readOnly && !element.disabled && element.type !== 'button';
  return element instanceof HTMLElement && element.isContentEditable;
}

/** The time an event made now would carry: the clock of the keyboard's own events, which a page's timers don't share. */
const eventClock = () => new Event('now').timeStamp;
/** A key's own time further back than this is not believed: it was made when it came. */
const MADE_LIMIT_MS = 3000;
const madeAt = (event: Event) => {
  const now = eventClock();
  return now - event.timeStamp > MADE_LIMIT_MS ? now : event.timeStamp;
};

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
  // The last key of the keyboard, and the one before it, which the dialog's own handler (run after this one)
  // judges a key by: when each came (the page's clock) and when it was made (the keyboard's).
  const lastKey = useRef(NO_KEY);
  const keyBefore = useRef(NO_KEY);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (MODIFIERS.has(event.key)) return;
      keyBefore.current = lastKey.current;
      lastKey.current = { came: performance.now(), made: madeAt(event) };
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);

  // The request takes the keyboard from wherever the owner was, unless it comes up while they type in a field:
  // then what they type stays there. Once the last one is answered the keyboard goes back, or to the message box
  // on screen, so that what is typed next is not lost.
  const before = useRef<HTMLElement | null>(null);
  useEffect(() => {
    if (headId === undefined) {
      const back = before.current;
      before.current = null;
      if (back) giveFocusBack(back);
      return;
    }
    const active = document.activeElement;
    const typing = isTextField(active) && performance.now() - lastKey.current.came < TYPING_PAUSE_MS;
    before.current ??= active instanceof HTMLElement && !box.current?.contains(active) ? active : document.body;
    if (!typing) box.current?.focus();
  }, [headId]);

  // When the request has been on screen long enough, and the keyboard still, for a key to be meant for it: the
  // keyboard's clock then. Keys made before that answer nothing, however late they come.
  const readyAt = useRef<number | null>(null);
  useEffect(() => {
    readyAt.current = null;
    if (headId === undefined) return;
    let timer: ReturnType<typeof setTimeout>;
    const check = () => {
      const shownAt = useApprovals.getState().headShownAt ?? 0;
      const due = Math.max(shownAt + ENTER_GUARD_MS, lastKey.current.came + TYPING_PAUSE_MS) - performance.now();
      if (due > 0) timer = setTimeout(check, due);
      else readyAt.current = eventClock();
    };
    check();
    return () => clearTimeout(timer);
  }, [headId]);

  useEffect(() => {
    if (headId === undefined) return;
    const answer = (decision: ApprovalDecision) => void respondToHead(decision);
    const inBox = (target: EventTarget | null) => target instanceof Node && !!box.current?.contains(target);
    // Whether the key was pressed for the request as it stands on screen, not typed before it was seen.
    const meantForIt = (event: KeyboardEvent) => {
      const ready = readyAt.current;
      const made = madeAt(event);
      if (ready === null || event.repeat || made < ready) return false;
      const last = keyBefore.current;
      return performance.now() - last.came >= TYPING_PAUSE_MS && made - last.made >= TYPING_PAUSE_MS;
    };
    // A Space whose press was kept from a button has its release kept from it too, as that would click it.
    let spaceKept = false;
    // Captured at the window so that nothing under the overlay (a dialog, the composer) also acts on the key.
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        event.stopPropagation();
        answer('deny');
        return;
      }
      if (event.key === 'Tab' && !inBox(event.target)) {
        event.preventDefault();
        event.stopPropagation();
        box.current?.querySelector<HTMLButtonElement>('button:not(:disabled)')?.focus();
        return;
      }
      if (event.key === ' ') {
        if (inBox(event.target) && !meantForIt(event)) {
          event.preventDefault();
          event.stopPropagation();
          spaceKept = true;
        }
        return;
      }
      if (event.key !== 'Enter' || event.shiftKey || event.isComposing || event.keyCode === 229) return;
      const meant = meantForIt(event);
      // A focused button answers Enter with its own click.
      if (meant && event.target instanceof HTMLButtonElement && inBox(event.target)) return;
      event.preventDefault();
      event.stopPropagation();
      if (meant && risk !== 'high') answer('allow');
    };
    const onKeyUp = (event: KeyboardEvent) => {
      if (event.key !== ' ' || !spaceKept) return;
      spaceKept = false;
      event.preventDefault();
      event.stopPropagation();
    };
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('keyup', onKeyUp, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('keyup', onKeyUp, true);
    };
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
