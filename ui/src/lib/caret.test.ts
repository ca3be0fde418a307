import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CARET_OFF_ATTRIBUTE, followCaretBlink } from './caret';

const desktop = { blinks: true, cycleMs: 1000, timeoutMs: 10_000 };

// Whether the caret of `field` is lit at each of the next `steps` quarter cycles.
function litAt(field: Element, steps: number, stepMs = 250): boolean[] {
  const lit: boolean[] = [];
  for (let i = 0; i < steps; i++) {
    vi.advanceTimersByTime(stepMs);
    lit.push(!field.hasAttribute(CARET_OFF_ATTRIBUTE));
  }
  return lit;
}

describe('followCaretBlink', () => {
  let stop: () => void = () => {};

  beforeEach(() => {
    vi.useFakeTimers();
    document.body.innerHTML = '';
  });
  afterEach(() => {
    stop();
    vi.useRealTimers();
  });

  function field(html: string): HTMLInputElement | HTMLTextAreaElement {
    document.body.innerHTML = html;
    const element = document.body.firstElementChild as HTMLInputElement | HTMLTextAreaElement;
    element.focus();
    return element;
  }

  it('blinks a focused field half a cycle lit and half hidden, then stays lit and sets no timer once the timeout has passed', () => {
    const composer = field('<textarea placeholder="Message Orvo"></textarea>');
    stop = followCaretBlink(desktop);
    expect(litAt(composer, 8)).toEqual([true, false, false, true, true, false, false, true]);
    vi.advanceTimersByTime(8_000);
    expect(composer.hasAttribute(CARET_OFF_ATTRIBUTE)).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
    expect(litAt(composer, 8)).toEqual(Array(8).fill(true));
  });

  it('starts over lit at every key, and keeps blinking for the timeout after the last one', () => {
    const composer = field('<textarea>Plan my day</textarea>');
    stop = followCaretBlink(desktop);
    vi.advanceTimersByTime(9_600);
    expect(composer.hasAttribute(CARET_OFF_ATTRIBUTE)).toBe(true);
    composer.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', bubbles: true }));
    expect(composer.hasAttribute(CARET_OFF_ATTRIBUTE)).toBe(false);
    vi.advanceTimersByTime(9_000);
    expect(vi.getTimerCount()).toBe(1);
    vi.advanceTimersByTime(1_500);
    expect(vi.getTimerCount()).toBe(0);
    expect(composer.hasAttribute(CARET_OFF_ATTRIBUTE)).toBe(false);
  });

  it.each([
    ['a desktop that does not blink', '<input value="Ada">', { ...desktop, blinks: false }],
    ['a field of spaces only, which would not be drawn again', '<input value="   ">', desktop],
    ['an empty field without a placeholder', '<input>', desktop],
    ['a read-only field', '<textarea readonly>Notes</textarea>', desktop],
    ['a check box', '<input type="checkbox">', desktop],
  ])('keeps the caret lit in %s', (_, html, settings) => {
    const element = field(html);
    stop = followCaretBlink(settings);
    expect(litAt(element, 12)).toEqual(Array(12).fill(true));
  });

  it('lights the caret of a field the focus leaves, and follows the focus to the next field', () => {
    document.body.innerHTML = '<input id="a" value="first"><input id="b" value="second">';
    const [first, second] = [document.getElementById('a')!, document.getElementById('b')!];
    first.focus();
    stop = followCaretBlink(desktop);
    vi.advanceTimersByTime(600);
    expect(first.hasAttribute(CARET_OFF_ATTRIBUTE)).toBe(true);
    second.focus();
    expect(first.hasAttribute(CARET_OFF_ATTRIBUTE)).toBe(false);
    expect(litAt(second, 4)).toEqual([true, false, false, true]);
    vi.advanceTimersByTime(500);
    expect(second.hasAttribute(CARET_OFF_ATTRIBUTE)).toBe(true);
    second.blur();
    expect(litAt(second, 8)).toEqual(Array(8).fill(true));
  });

  it('stops with the caret lit when it is stopped', () => {
    const composer = field('<textarea>Draft an email to </textarea>');
    stop = followCaretBlink(desktop);
    vi.advanceTimersByTime(600);
    stop();
    expect(composer.hasAttribute(CARET_OFF_ATTRIBUTE)).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
    composer.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', bubbles: true }));
    expect(vi.getTimerCount()).toBe(0);
  });
});
