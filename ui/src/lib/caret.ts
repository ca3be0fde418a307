// The caret of the focused text field blinks as the desktop's own fields do: lit for half of the desktop's cycle,
// hidden for the other half, and lit for good once the owner has left the window alone for the desktop's timeout,
// so that a window resting with a field focused draws nothing. The shell keeps WebKit's own caret lit (WebKit
// would blink it for as long as the field has the focus); this hides it through the field's caret colour.
import type { CaretBlink } from '../ipc';

export const CARET_OFF_ATTRIBUTE = 'data-caret-off';
// GTK's shortest blink cycle.
const SHORTEST_CYCLE_MS = 100;
const TEXT_INPUT_TYPES = new Set(['text', 'search', 'url', 'tel', 'email', 'password', 'number']);

type TextField = HTMLInputElement | HTMLTextAreaElement;

function textField(element: Element | null): TextField | null {
  if (element instanceof HTMLTextAreaElement) return element.readOnly || element.disabled ? null : element;
  if (element instanceof HTMLInputElement && TEXT_INPUT_TYPES.has(element.type))
    return element.readOnly || element.disabled ? null : element;
  return null;
}

// WebKit draws a field again for a change of its caret colour only when the field has text to draw, its own or
// its placeholder's; in a field of nothing but spaces the hidden caret would show at some later, unrelated
// drawing, perhaps hidden for good, so the caret of such a field stays lit.
function redrawsOnCaretColour(field: TextField): boolean {
  return field.value.trim() !== '' || (field.value === '' && field.placeholder.trim() !== '');
}

/** Blinks the caret of whichever text field of `doc` has the focus; answers the function that stops it. */
export function followCaretBlink(settings: CaretBlink, doc: Document = document): () => void {
  if (!settings.blinks) return () => {};
  const halfMs = Math.max(settings.cycleMs, SHORTEST_CYCLE_MS) / 2;
  let field: TextField | null = null;
  let since = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;

  const show = () => field?.removeAttribute(CARET_OFF_ATTRIBUTE);
  const stop = () => {
    clearTimeout(timer);
    timer = undefined;
    show();
    field = null;
  };
  const tick = () => {
    timer = undefined;
    if (!field) return;
    // The last half cycle begun ends by the timeout, and it ends lit.
    const more = Date.now() - since + halfMs <= settings.timeoutMs;
    if (field.hasAttribute(CARET_OFF_ATTRIBUTE)) show();
    else if (more && redrawsOnCaretColour(field)) field.setAttribute(CARET_OFF_ATTRIBUTE, '');
    if (more) timer = setTimeout(tick, halfMs);
  };
  // Any input starts the caret over, lit, as a caret that moves does.
  const restart = () => {
    const focused = doc.hasFocus() ? textField(doc.activeElement) : null;
    if (focused !== field) stop();
    if (!focused) return;
    field = focused;
    since = Date.now();
    show();
    clearTimeout(timer);
    timer = setTimeout(tick, halfMs);
  };
  const leave = (event: Event) => {
    if (event.target === field || event.target === doc.defaultView) stop();
  };

  const starts = ['focusin', 'keydown', 'pointerdown', 'input', 'selectionchange', 'compositionupdate'];
  for (const name of starts) doc.addEventListener(name, restart, true);
  doc.addEventListener('focusout', leave, true);
  doc.defaultView?.addEventListener('blur', leave);
  doc.defaultView?.addEventListener('focus', restart);
  restart();
  return () => {
    for (const name of starts) doc.removeEventListener(name, restart, true);
    doc.removeEventListener('focusout', leave, true);
    doc.defaultView?.removeEventListener('blur', leave);
    doc.defaultView?.removeEventListener('focus', restart);
    stop();
  };
}
