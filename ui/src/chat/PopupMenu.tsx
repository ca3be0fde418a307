// A small menu opened from a button; a choice, a click elsewhere or Escape closes it.
import { useEffect, useRef, useState, type ReactNode, type RefObject } from 'react';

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

export function PopupMenu({ label, button, entries, buttonClassName = 'icon-button', align = 'right' }: PopupMenuProps) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useDismiss(open, box, () => setOpen(false));
  return (
    <div className="menu-anchor" ref={box}>
      <button type="button" className={buttonClassName} aria-label={label} title={label} aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen(!open)}>
        {button}
      </button>
      {open && (
        <div className={`menu${align === 'right' ? ' right' : ''}`} role="menu">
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
