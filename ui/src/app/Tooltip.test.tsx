import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { mount, unmountAll } from '../chat/testing/render';
import { labelIsCut, placeTooltip, TOOLTIP_DELAY_MS, useTooltip } from './Tooltip';

const view = { width: 1000, height: 700 };
const box = (left: number, top: number, width: number, height: number) => ({ left, top, right: left + width, bottom: top + height });

describe('tooltip placement', () => {
  it.each([
    ['beside a sidebar entry, centred on it', box(10, 200, 230, 32), 200, 30, { left: 248, top: 201 }],
    ['on the left of an element at the right edge', box(900, 200, 90, 32), 200, 30, { left: 692, top: 201 }],
    ['moved up from the bottom edge', box(10, 680, 230, 20), 200, 60, { left: 248, top: 632 }],
    ['moved down from the top edge', box(10, 0, 230, 10), 200, 60, { left: 248, top: 8 }],
    ['kept inside when wider than either side', box(300, 200, 400, 32), 500, 30, { left: 492, top: 201 }],
  ])('%s', (_case, anchor, width, height, place) => {
    const at = placeTooltip(anchor, width, height, view);
    expect(at).toEqual(place);
    expect(at.left).toBeGreaterThanOrEqual(8);
    expect(at.top).toBeGreaterThanOrEqual(8);
    expect(at.left + width).toBeLessThanOrEqual(view.width - 8);
    expect(at.top + height).toBeLessThanOrEqual(view.height - 8);
  });

  it('never covers an element it has room beside', () => {
    const anchor = box(10, 200, 230, 32);
    const at = placeTooltip(anchor, 200, 30, view);
    expect(at.left >= anchor.right || at.left + 200 <= anchor.left).toBe(true);
  });
});

function Probe({ text, cut }: { text: string; cut: boolean }) {
  const label = { current: null as HTMLElement | null };
  const { handlers, tooltip } = useTooltip(text, { label });
  return (
    <>
      <button {...handlers}>
        <span
          ref={(el) => {
            label.current = el;
            if (el) Object.defineProperty(el, 'getClientRects', { value: () => (cut ? [] : [{}]), configurable: true });
          }}
        >
          {text}
        </span>
      </button>
      {tooltip}
    </>
  );
}

describe('label tooltips', () => {
  afterEach(() => {
    unmountAll();
    vi.useRealTimers();
  });

  it('counts a label that is not laid out or wider than its box as cut', () => {
    expect(labelIsCut(null)).toBe(true);
    const span = document.createElement('span');
    expect(labelIsCut(span)).toBe(true); // jsdom lays nothing out
    Object.defineProperties(span, {
      getClientRects: { value: () => [{}] },
      scrollWidth: { value: 120, configurable: true },
      clientWidth: { value: 120, configurable: true },
    });
    expect(labelIsCut(span)).toBe(false);
    Object.defineProperty(span, 'scrollWidth', { value: 180 });
    expect(labelIsCut(span)).toBe(true);
  });

  it.each([
    [true, 1],
    [false, 0],
  ])('shows after the delay only while the label is cut (cut: %s)', (cut, shown) => {
    vi.useFakeTimers();
    const { container } = mount(<Probe text="Permissions" cut={cut} />);
    const button = container.querySelector('button')!;
    act(() => button.dispatchEvent(new MouseEvent('mouseover', { bubbles: true })));
    expect(document.querySelectorAll('[role="tooltip"]')).toHaveLength(0);
    act(() => vi.advanceTimersByTime(TOOLTIP_DELAY_MS));
    expect(document.querySelectorAll('[role="tooltip"]')).toHaveLength(shown);
    // A press hides it at once, so the click goes to what is under the pointer.
    act(() => button.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    expect(document.querySelectorAll('[role="tooltip"]')).toHaveLength(0);
  });
});
