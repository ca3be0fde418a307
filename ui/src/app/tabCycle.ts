// Tab and Shift+Tab go round within the window. A page in a browser hands the keyboard to the browser past
// its last control; this window has nothing else to hand it to, so without this one press past the end
// (after the composer's model picker, say) focuses nothing and shows no ring before the keyboard comes back.
const TABBABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]',
  '[contenteditable=""]',
  '[contenteditable="true"]',
].join(',');

/** The controls Tab visits in `scope`, in document order. */
export function tabStops(scope: ParentNode): HTMLElement[] {
  return [...scope.querySelectorAll<HTMLElement>(TABBABLE)].filter(
    (e) => e.tabIndex >= 0 && e.getClientRects().length > 0 && !e.closest('[inert], [aria-hidden="true"]'),
  );
}

/** Where the keyboard goes round: the open modal dialog in front, else the whole page. */
function scopeOf(doc: Document): ParentNode {
  const modals = doc.querySelectorAll('[aria-modal="true"]');
  return modals.length > 0 ? modals[modals.length - 1] : doc;
}

export function followTabCycle(doc: Document = document): () => void {
  const onKey = (event: KeyboardEvent) => {
    if (event.key !== 'Tab' || event.defaultPrevented || event.ctrlKey || event.altKey || event.metaKey) return;
    const stops = tabStops(scopeOf(doc));
    if (stops.length === 0) return;
    const active = doc.activeElement ?? doc.body;
    const end = event.shiftKey ? stops[0] : stops[stops.length - 1];
    if (active !== end && active !== doc.body) return;
    const next = event.shiftKey ? stops[stops.length - 1] : stops[0];
    event.preventDefault();
    next.focus();
  };
  doc.addEventListener('keydown', onKey);
  return () => doc.removeEventListener('keydown', onKey);
}
