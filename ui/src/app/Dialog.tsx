// Modal dialogs of the main window: a frame that Escape and the backdrop close (unless it is busy),
// and the confirmation that guards destructive or far-reaching choices.
import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode, type RefObject } from 'react';

interface ModalProps {
  title: string;
  onClose: () => void;
  /** While true the dialog cannot be dismissed (a save is running). */
  locked?: boolean;
  children: ReactNode;
  footer?: ReactNode;
  wide?: boolean;
}

/**
 * A dialog opens centred, then keeps its top where it is while its content grows or shrinks: a choice that
 * adds or drops fields would otherwise move the whole dialog, and the control under the pointer with it. It
 * moves up only as far as the window needs to show it whole.
 */
function useAnchoredTop(box: RefObject<HTMLDivElement | null>): CSSProperties | undefined {
  const [offset, setOffset] = useState<number | null>(null);
  useLayoutEffect(() => {
    const dialog = box.current;
    const frame = dialog?.parentElement;
    if (!dialog || !frame) return;
    const room = () => {
      const style = getComputedStyle(frame);
      return frame.clientHeight - (parseFloat(style.paddingTop) || 0) - (parseFloat(style.paddingBottom) || 0);
    };
    const anchored = Math.max(0, Math.round((room() - dialog.offsetHeight) / 2));
    const place = () => setOffset(Math.max(0, Math.min(anchored, room() - dialog.offsetHeight)));
    place();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(place);
    observer.observe(dialog);
    window.addEventListener('resize', place);
    return () => {
      observer.disconnect();
      window.removeEventListener('resize', place);
    };
  }, [box]);
  return offset === null ? undefined : { alignSelf: 'start', marginTop: offset };
}

export function Modal({ title, onClose, locked = false, children, footer, wide = false }: ModalProps) {
  const box = useRef<HTMLDivElement>(null);
  const lockedRef = useRef(locked);
  lockedRef.current = locked;
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const anchored = useAnchoredTop(box);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && !lockedRef.current) {
        event.preventDefault();
        event.stopPropagation();
        closeRef.current();
      }
    };
    window.addEventListener('keydown', onKey);
    const first = box.current?.querySelector<HTMLElement>('input, textarea, select, button.primary-button');
    first?.focus();
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  return (
    <div
      className="modal-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget && !locked) onClose();
      }}
    >
      <div ref={box} className={`modal${wide ? ' wide' : ''}`} role="dialog" aria-modal="true" aria-label={title} style={anchored}>
        <h2 className="modal-title">{title}</h2>
        <div className="modal-body">{children}</div>
        {footer && <div className="modal-footer">{footer}</div>}
      </div>
    </div>
  );
}

interface ConfirmProps {
  title: string;
  description?: ReactNode;
  confirmLabel: string;
  danger?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}

export function ConfirmDialog({ title, description, confirmLabel, danger = false, onConfirm, onCancel }: ConfirmProps) {
  return (
    <Modal
      title={title}
      onClose={onCancel}
      footer={
        <>
          <button className="ghost-button" onClick={onCancel}>
            Cancel
          </button>
          <button className={`primary-button${danger ? ' danger' : ''}`} onClick={onConfirm}>
            {confirmLabel}
          </button>
        </>
      }
    >
      {description && <p className="modal-text">{description}</p>}
    </Modal>
  );
}
