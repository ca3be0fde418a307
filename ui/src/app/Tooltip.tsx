// Tooltips drawn by the page: beside their element, never over it or its neighbours in the same
// column, always inside the window, and letting every click through. A label tooltip shows only
// while its label is cut (hidden or ellipsised); it repeats nothing the owner can already read.
import { useLayoutEffect, useRef, useState, type FocusEvent, type MouseEvent, type ReactNode, type RefObject } from 'react';
import { createPortal } from 'react-dom';

export const TOOLTIP_DELAY_MS = 500;
const GAP = 8;
const MARGIN = 8;

/** True when the label is not shown in full: not laid out at all, or wider than its box. */
export function labelIsCut(label: HTMLElement | null): boolean {
  if (!label) return true;
  if (label.getClientRects().length === 0) return true;
  return label.scrollWidth > label.clientWidth + 1;
}

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/**
 * Where a tooltip of the given size goes: to the right of the anchor, centred on it, or on its left
 * when the right has no room; moved inside the window's margins.
 */
export function placeTooltip(anchor: Box, width: number, height: number, view: { width: number; height: number }): { left: number; top: number } {
  let left = anchor.right + GAP;
  if (left + width > view.width - MARGIN && anchor.left - GAP - width >= MARGIN) left = anchor.left - GAP - width;
  left = Math.max(MARGIN, Math.min(left, view.width - MARGIN - width));
  let top = (anchor.top + anchor.bottom) / 2 - height / 2;
  top = Math.max(MARGIN, Math.min(top, view.height - MARGIN - height));
  return { left: Math.round(left), top: Math.round(top) };
}

interface Options {
  /** A label tooltip: shown only while this element is cut. Without it the tooltip always shows. */
  label?: RefObject<HTMLElement | null>;
}

interface Handlers {
  onMouseEnter: (event: MouseEvent<HTMLElement>) => void;
  onMouseLeave: () => void;
  onMouseDown: () => void;
  onFocus: (event: FocusEvent<HTMLElement>) => void;
  onBlur: () => void;
}

/** The handlers to spread on the element, and the tooltip to render beside it (null while hidden). */
export function useTooltip(text: string | null | undefined, options: Options = {}): { handlers: Handlers; tooltip: ReactNode } {
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const tip = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);

  const cancel = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };
  const hide = () => {
    cancel();
    setAnchor(null);
    setPlace(null);
  };
  const show = (element: HTMLElement, delay: number) => {
    cancel();
    if (!text) return;
    timer.current = setTimeout(() => {
      timer.current = null;
      if (options.label && !labelIsCut(options.label.current)) return;
      setAnchor(element);
    }, delay);
  };

  useLayoutEffect(() => {
    if (!anchor || !tip.current) return;
    const box = tip.current.getBoundingClientRect();
    setPlace(placeTooltip(anchor.getBoundingClientRect(), box.width, box.height, { width: window.innerWidth, height: window.innerHeight }));
  }, [anchor, text]);

  useLayoutEffect(() => {
    if (!anchor) return;
    // The page moving under the tooltip would leave it beside nothing.
    window.addEventListener('scroll', hide, true);
    window.addEventListener('resize', hide);
    return () => {
      window.removeEventListener('scroll', hide, true);
      window.removeEventListener('resize', hide);
    };
  }, [anchor]);

  useLayoutEffect(() => cancel, []);

  const handlers: Handlers = {
    onMouseEnter: (event) => show(event.currentTarget, TOOLTIP_DELAY_MS),
    onMouseLeave: hide,
    onMouseDown: hide,
    onFocus: (event) => {
      // Only a focus that the keyboard moved: a click focuses too, and its tooltip would follow the pointer.
      let keyboard = false;
      try {
        keyboard = event.currentTarget.matches(':focus-visible');
      } catch {
        keyboard = false;
      }
      if (keyboard) show(event.currentTarget, 0);
    },
    onBlur: hide,
  };
  const tooltip =
    anchor && text
      ? createPortal(
          <div
            ref={tip}
            className="tooltip"
            role="tooltip"
            style={place ? { left: place.left, top: place.top } : { left: 0, top: 0, visibility: 'hidden' }}
          >
            {text}
          </div>,
          document.body,
        )
      : null;
  return { handlers, tooltip };
}
