import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { TOOLTIP_DELAY_MS } from '../app/Tooltip';
import { PopupMenu } from './PopupMenu';
import { mount, unmountAll } from './testing/render';

const tooltips = () => [...document.querySelectorAll('[role="tooltip"]')].map((t) => t.textContent);
const hover = (element: Element) => act(() => element.dispatchEvent(new MouseEvent('mouseover', { bubbles: true })));

describe("a menu button's tooltip", () => {
  afterEach(() => {
    unmountAll();
    vi.useRealTimers();
  });

  it('is not shown over the open menu and comes back once it closes', () => {
    vi.useFakeTimers();
    const { container } = mount(<PopupMenu label="More for Trip to Rome" button="⋯" entries={[{ label: 'Rename', onSelect: () => {} }]} />);
    const button = container.querySelector('[aria-label="More for Trip to Rome"]')!;
    expect(button.hasAttribute('title')).toBe(false);
    hover(button);
    act(() => vi.advanceTimersByTime(TOOLTIP_DELAY_MS));
    expect(tooltips()).toEqual(['More for Trip to Rome']);
    // Opened from the keyboard: no press hides the tooltip first, the open menu does.
    act(() => (button as HTMLButtonElement).click());
    expect(container.querySelector('[role="menu"]')).not.toBeNull();
    expect(tooltips()).toEqual([]);
    hover(button);
    act(() => vi.advanceTimersByTime(TOOLTIP_DELAY_MS));
    expect(tooltips()).toEqual([]);
    act(() => (button as HTMLButtonElement).click());
    hover(button);
    act(() => vi.advanceTimersByTime(TOOLTIP_DELAY_MS));
    expect(tooltips()).toEqual(['More for Trip to Rome']);
  });

  it('is not drawn where the button already reads its label', () => {
    vi.useFakeTimers();
    const { container } = mount(<PopupMenu label="Add action" button={<span>Add action</span>} entries={[{ label: 'Alarm', onSelect: () => {} }]} />);
    const button = container.querySelector('[aria-label="Add action"]')!;
    expect(button.hasAttribute('title')).toBe(false);
    hover(button);
    act(() => vi.advanceTimersByTime(TOOLTIP_DELAY_MS));
    expect(tooltips()).toEqual([]);
  });
});
