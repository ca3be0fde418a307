// A list that lays out only the rows in and near view once it is long: a conversation of thousands of
// messages or a sidebar of a thousand conversations keeps a few dozen elements in the document, each row
// measured as it is drawn. Short lists are drawn whole, in the normal flow of their container.
import { useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { useVirtualizer, type Virtualizer } from '@tanstack/react-virtual';

/** From this many rows on, only the rows near the view are in the document. */
export const WINDOW_FROM = 60;

export interface WindowedProps {
  count: number;
  itemKey: (index: number) => string;
  /** A row's height before it is measured. */
  estimate: (index: number) => number;
  /** The element that scrolls the list. */
  scroller: () => HTMLElement | null;
  render: (index: number) => ReactNode;
  slotClassName?: string | ((index: number) => string);
  /** Space between rows, as the container's own CSS gap gives the rows drawn whole. */
  gap?: number;
  overscan?: number;
  windowFrom?: number;
  /** Receives the virtualizer while the list is windowed, for scrolling to a row. */
  onWindow?: (virtualizer: Virtualizer<HTMLElement, Element> | null) => void;
}

export function Windowed(props: WindowedProps) {
  const { count, itemKey, estimate, scroller, render, gap = 0, overscan = 8, windowFrom = WINDOW_FROM } = props;
  const windowed = count >= windowFrom;
  const box = useRef<HTMLDivElement>(null);
  const [margin, setMargin] = useState(0);
  const slotClass = (index: number) =>
    typeof props.slotClassName === 'function' ? props.slotClassName(index) : (props.slotClassName ?? '');
  const virtualizer = useVirtualizer<HTMLElement, Element>({
    count,
    getScrollElement: scroller,
    estimateSize: estimate,
    getItemKey: itemKey,
    overscan,
    gap,
    scrollMargin: margin,
    enabled: windowed,
  });

  // Where the list starts inside what scrolls: a header or padding above it is not a row.
  useLayoutEffect(() => {
    const el = box.current;
    const outer = scroller();
    if (!windowed || !el || !outer) return;
    const top = el.getBoundingClientRect().top - outer.getBoundingClientRect().top + outer.scrollTop;
    if (Math.abs(top - margin) >= 1) setMargin(Math.round(top));
  });

  const onWindow = props.onWindow;
  useLayoutEffect(() => {
    onWindow?.(windowed ? virtualizer : null);
    return () => onWindow?.(null);
  }, [onWindow, windowed, virtualizer]);

  if (!windowed) {
    return (
      <>
        {Array.from({ length: count }, (_, index) => (
          <div key={itemKey(index)} className={slotClass(index)}>
            {render(index)}
          </div>
        ))}
      </>
    );
  }
  return (
    <div ref={box} className="windowed" style={{ position: 'relative', width: '100%', height: virtualizer.getTotalSize() }}>
      {virtualizer.getVirtualItems().map((row) => (
        <div
          key={row.key}
          data-index={row.index}
          ref={virtualizer.measureElement}
          className={slotClass(row.index)}
          style={{ position: 'absolute', top: 0, left: 0, width: '100%', transform: `translateY(${row.start - margin}px)` }}
        >
          {render(row.index)}
        </div>
      ))}
    </div>
  );
}
