// A small menu opened from a button; a choice, a click elsewhere or Escape closes it.
import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type FocusEvent, type MouseEvent as ReactMouseEvent, type ReactNode, type RefObject } from 'react';
import { useTooltip } from '../app/Tooltip';

export interface MenuEntry {
  label: string;
  onSelect: () => void;
  danger?: boolean;
  hidden?: boolean;
}

interface PopupMenuProps {
  label: string;
  button: ReactNode;
  entries: MenuEntry[];
  buttonClassName?: string;
  align?: 'left' | 'right';
  /** Placed over the window rather than inside its container, so a scrolling dialog body cannot clip it. */
  floating?: boolean;
  /** Told each time the menu opens or closes. */
  onOpenChange?: (open: boolean) => void;
}

const EDGE_PX = 8;

/** Where a floating menu goes: under its button, or above it when the window has more room there. */
function floatingStyle(button: HTMLElement, menu: HTMLElement, align: 'left' | 'right'): CSSProperties {
  const at = button.getBoundingClientRect();
  const height = menu.offsetHeight;
  const width = menu.offsetWidth;
  const below = window.innerHeight - at.bottom - EDGE_PX;
  const above = at.top - EDGE_PX;
  const up = height > below && above > below;
  const room = Math.max(120, (up ? above : below) - 4);
  const left = align === 'right' ? at.right - width : at.left;
  return {
    position: 'fixed',
    left: Math.max(EDGE_PX, Math.min(left, window.innerWidth - width - EDGE_PX)),
    top: up ? Math.max(EDGE_PX, at.top - 4 - Math.min(height, room)) : at.bottom + 4,
    maxHeight: room,
  };
}

/** While `open`, a press outside `box` or Escape calls `close`. */
export function useDismiss(open: boolean, box: RefObject<HTMLElement | null>, close: () => void): void {
  const closeRef = useRef(close);
  closeRef.current = close;
  useEffect(() => {
    if (!open) return;
    const away = (event: MouseEvent) => {
      if (!box.current?.contains(event.target as Node)) closeRef.current();
    };
    const key = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      closeRef.current();
    };
    window.addEventListener('mousedown', away);
    window.addEventListener('keydown', key);
    return () => {
      window.removeEventListener('mousedown', away);
      window.removeEventListener('keydown', key);
    };
  }, [open, box]);
}

export function PopupMenu({ label, button, entries, buttonClassName = 'icon-button', align = 'right', floating = false, onOpenChange }: PopupMenuProps) {
  const [open, setShown] = useState(false);
  const changed = useRef(onOpenChange);
  changed.current = onOpenChange;
  const setOpen = (next: boolean) => {
    setShown(next);
    changed.current?.(next);
  };
  const [placed, setPlaced] = useState<CSSProperties | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const opener = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  useDismiss(open, box, () => setOpen(false));
  // The page draws the button's tooltip, so it is gone while the menu is open (a native one, once shown,
  // stays over the menu until the pointer moves). A button whose own text reads its label gets none.
  const tip = useTooltip(open ? null : label);
  const repeatsLabel = (element: HTMLElement) => element.textContent?.trim() === label;
  const tipHandlers = {
    ...tip.handlers,
    onMouseEnter: (event: ReactMouseEvent<HTMLElement>) => {
      if (!repeatsLabel(event.currentTarget)) tip.handlers.onMouseEnter(event);
    },
    onFocus: (event: FocusEvent<HTMLElement>) => {
      if (!repeatsLabel(event.currentTarget)) tip.handlers.onFocus(event);
    },
  };

  useLayoutEffect(() => {
    if (!open || !floating) return setPlaced(null);
    if (opener.current && menu.current) setPlaced(floatingStyle(opener.current, menu.current, align));
    // Placed once: scrolling what holds the button would leave the menu behind, so it closes.
    const scrolled = (event: Event) => {
      if (!menu.current?.contains(event.target as Node)) setOpen(false);
    };
    window.addEventListener('scroll', scrolled, true);
    window.addEventListener('resize', scrolled);
    return () => {
      window.removeEventListener('scroll', scrolled, true);
      window.removeEventListener('resize', scrolled);
    };
  }, [open, floating, align]);

  return (
    <div className="menu-anchor" ref={box}>
      {tip.tooltip}
      <button ref={opener} type="button" className={buttonClassName} aria-label={label} aria-haspopup="menu" aria-expanded={open} {...tipHandlers} onClick={() => setOpen(!open)}>
        {button}
      </button>
      {open && (
        <div
          ref={menu}
          className={`menu${align === 'right' ? ' right' : ''}${floating ? ' floating' : ''}`}
          role="menu"
          style={floating ? (placed ?? { position: 'fixed', visibility: 'hidden' }) : undefined}
        >
          {entries
            .filter((e) => !e.hidden)
            .map((entry) => (
              <button
                key={entry.label}
                type="button"
                role="menuitem"
                className={`menu-item${entry.danger ? ' danger' : ''}`}
                onClick={() => {
                  setOpen(false);
                  entry.onSelect();
                }}
              >
                {entry.label}
              </button>
            ))}
        </div>
      )}
    </div>
  );
}
