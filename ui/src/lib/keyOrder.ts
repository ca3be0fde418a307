// A press of the pointer never overtakes keys still on their way.
//
// The web view hands a pointer press on to the page ahead of key presses it still holds, so on a busy machine
// a click on "Save", on "Test connection" or on the next field can come before the last keys typed: they would
// then land in the button or in the other field, or miss what the click reads. Every press that comes while
// keys of the keyboard may still be on their way is held here, before any handler of the page sees it, and is
// played again, with the focus it moves and the click it makes, once those keys have landed. Keys and presses
// carry the time the owner made them: keys made before the press are waited for, and a key made after it lets
// the press through at once, ahead of that key, as the owner made them in that order.
//
// Keys sent by script and clicks made by script or by the keyboard pass untouched: they come when they are made.

/** Keys that come closer together than this are one stream: more may follow. */
export const KEY_QUIET_MS = 60;
/** A press is held no longer than this, whatever keeps coming. */
export const HOLD_LIMIT_MS = 3000;
/** A key made this long before the press was the end of its typing, not part of it. */
export const TYPING_GAP_MS = 500;
/** A key's own time further back than this is not believed. */
const LAG_LIMIT_MS = HOLD_LIMIT_MS;

const KEY_EVENTS = ['keydown', 'beforeinput', 'input', 'compositionupdate', 'compositionend'] as const;
const PRESS_STARTS = new Set(['pointerdown', 'mousedown']);
const PRESS_EVENTS = ['pointerdown', 'mousedown', 'pointerup', 'mouseup', 'click', 'auxclick', 'dblclick', 'contextmenu'] as const;
const FOCUSABLE = 'input, select, textarea, button, a[href], area[href], iframe, [tabindex], [contenteditable]:not([contenteditable="false"])';
const CARET_TYPES = new Set(['text', 'search', 'url', 'tel', 'password']);

export interface KeyOrderOptions {
  /** Whether the event came from the owner's keyboard or pointer (the browser's `isTrusted`). */
  isReal?: (event: Event) => boolean;
  /** When the owner made the event, on the clock of `now` (the browser's `timeStamp`). */
  madeAt?: (event: Event) => number;
  now?: () => number;
}

interface Hold {
  madeAt: number;
  heldAt: number;
  events: Event[];
  timer: ReturnType<typeof setTimeout> | undefined;
}

function focusTarget(target: EventTarget | null): HTMLElement | null {
  for (let node = target instanceof Element ? target : null; node; node = node.parentElement) {
    if (node instanceof HTMLElement && node.matches(FOCUSABLE)) {
      if ((node as HTMLButtonElement).disabled) return null;
      return node;
    }
  }
  return null;
}

/** The event `event` would be if made again now, for the same target: same kind, same pointer, same keys. */
function again(event: Event): Event {
  const view = (event.target as Node | null)?.ownerDocument?.defaultView ?? window;
  const base = { bubbles: event.bubbles, cancelable: event.cancelable, composed: event.composed };
  if (!(event instanceof view.MouseEvent)) return new view.Event(event.type, base);
  const mouse: MouseEventInit = {
    ...base,
    view: event.view,
    detail: event.detail,
    screenX: event.screenX,
    screenY: event.screenY,
    clientX: event.clientX,
    clientY: event.clientY,
    button: event.button,
    buttons: event.buttons,
    ctrlKey: event.ctrlKey,
    shiftKey: event.shiftKey,
    altKey: event.altKey,
    metaKey: event.metaKey,
    relatedTarget: event.relatedTarget,
  };
  if (typeof view.PointerEvent === 'function' && event instanceof view.PointerEvent) {
    return new view.PointerEvent(event.type, {
      ...mouse,
      pointerId: event.pointerId,
      pointerType: event.pointerType,
      isPrimary: event.isPrimary,
      width: event.width,
      height: event.height,
      pressure: event.pressure,
    });
  }
  return new view.MouseEvent(event.type, mouse);
}

/**
 * Holds, in `doc`, every press of the pointer made while keys may still be on their way, and plays it again
 * once they have landed; answers the function that stops it.
 */
export function holdPressesBehindKeys(doc: Document = document, options: KeyOrderOptions = {}): () => void {
  const isReal = options.isReal ?? ((event: Event) => event.isTrusted);
  const madeAt = options.madeAt ?? ((event: Event) => event.timeStamp);
  const now = options.now ?? (() => performance.now());
  const win = doc.defaultView!;

  // The last key: when it came, when it was made, and how far behind the keyboard the page then was. An
  // event's own time and the page's clock may run apart (a clock a test has stopped), so a lag counts from the
  // least seen, the lag of a key that came at once.
  let keyCame = Number.NEGATIVE_INFINITY;
  let downCame = Number.NEGATIVE_INFINITY;
  let keyMade = Number.NEGATIVE_INFINITY;
  let leastLag = Number.POSITIVE_INFINITY;
  let lag = 0;
  // While keys come late, the time between two of them is the time the page takes for one.
  let spacing = 0;
  let hold: Hold | null = null;
  let replaying = false;

  // When keys made before a press made at `made` have all come, as far as one can tell: those made up to the
  // press come as late as the last one did (the later it came, the further back the typing they belong to may
  // lie), and while none came later than the quickest (or the page's clock stands still, as a test may hold
  // it), all but the one on its way are in.
  const landedBy = (made: number): number => {
    let by = keyCame + KEY_QUIET_MS + spacing;
    const late = lag - leastLag;
    if (late > 0 && made - keyMade < TYPING_GAP_MS + late) by = Math.max(by, made + lag + KEY_QUIET_MS);
    return by;
  };
  const pending = (made: number, at: number): boolean => keyMade <= made && at < landedBy(made);

  const release = () => {
    const held = hold;
    if (!held) return;
    hold = null;
    clearTimeout(held.timer);
    replaying = true;
    try {
      for (const event of held.events) {
        const target = event.target as Node | null;
        if (!target?.isConnected) continue;
        const copy = again(event);
        const go = target.dispatchEvent(copy);
        // What the browser does after a press: the keyboard goes where it was pressed.
        if (event.type === 'mousedown' && go && (event as MouseEvent).button === 0) moveFocus(target);
      }
    } finally {
      replaying = false;
    }
  };
  const moveFocus = (target: Node) => {
    const next = focusTarget(target);
    const active = doc.activeElement as HTMLElement | null;
    if (!next) {
      if (active && active !== doc.body) active.blur();
      return;
    }
    if (next === active) return;
    next.focus();
    if (next instanceof HTMLInputElement && CARET_TYPES.has(next.type)) next.setSelectionRange(next.value.length, next.value.length);
    else if (next instanceof HTMLTextAreaElement) next.setSelectionRange(next.value.length, next.value.length);
  };
  const schedule = () => {
    if (!hold) return;
    clearTimeout(hold.timer);
    const at = now();
    const limit = hold.heldAt + HOLD_LIMIT_MS;
    if (at >= limit || !pending(hold.madeAt, at)) {
      release();
      return;
    }
    hold.timer = setTimeout(schedule, Math.max(1, Math.min(landedBy(hold.madeAt), limit) - at));
  };

  const onKey = (event: Event) => {
    if (!isReal(event)) return;
    const at = now();
    if (event.type === 'keydown' || event.type === 'compositionupdate') {
      const made = madeAt(event);
      leastLag = Math.min(leastLag, at - made);
      const late = Math.min(at - made - leastLag, LAG_LIMIT_MS);
      spacing = late > KEY_QUIET_MS && Number.isFinite(downCame) ? Math.min(at - downCame, HOLD_LIMIT_MS) : 0;
      downCame = at;
      lag = leastLag + late;
      keyMade = made;
      // A key made after the press: the press goes first, and this key goes where it leads.
      if (hold && made > hold.madeAt) {
        keyCame = at;
        release();
        return;
      }
    }
    keyCame = at;
    schedule();
  };
  const onPress = (event: Event) => {
    if (replaying || !isReal(event)) return;
    if (!hold) {
      if (!PRESS_STARTS.has(event.type)) return;
      const made = madeAt(event);
      if (!pending(made, now())) return;
      hold = { madeAt: made, heldAt: now(), events: [], timer: undefined };
    }
    // Held, a press moves no focus and a click presses nothing; a pointer event is only kept from the page, as
    // cancelling it would cancel the mouse events that follow it.
    if (!event.type.startsWith('pointer')) event.preventDefault();
    event.stopImmediatePropagation();
    hold.events.push(event);
    schedule();
  };

  for (const type of KEY_EVENTS) win.addEventListener(type, onKey, true);
  for (const type of PRESS_EVENTS) win.addEventListener(type, onPress, true);
  return () => {
    for (const type of KEY_EVENTS) win.removeEventListener(type, onKey, true);
    for (const type of PRESS_EVENTS) win.removeEventListener(type, onPress, true);
    release();
  };
}
