import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HOLD_LIMIT_MS, KEY_QUIET_MS, holdPressesBehindKeys } from './keyOrder';

// Events the tests make stand for the owner's when marked so, with the time the owner made them.
const real = new WeakSet<Event>();
const made = new WeakMap<Event, number>();

function fire(target: EventTarget, event: Event, at: number, owner = true): boolean {
  if (owner) real.add(event);
  made.set(event, at);
  return target.dispatchEvent(event);
}

const focused = () => document.activeElement as HTMLInputElement;

/** A key as the browser hands it on: its keydown, then its text into whatever field has the focus by then. */
function key(char: string, at: number, owner = true) {
  fire(focused(), new KeyboardEvent('keydown', { key: char, bubbles: true, cancelable: true }), at, owner);
  const field = focused();
  if (field instanceof HTMLInputElement) {
    field.value += char;
    fire(field, new InputEvent('input', { data: char, bubbles: true }), at, owner);
  }
}

/** A click as the browser hands it on, with the focus move a press that is let through makes. */
function click(target: HTMLElement, at: number, owner = true) {
  const init = { bubbles: true, cancelable: true, button: 0, clientX: 5, clientY: 5 };
  fire(target, new PointerEvent('pointerdown', init), at, owner);
  if (fire(target, new MouseEvent('mousedown', init), at, owner)) target.focus();
  fire(target, new PointerEvent('pointerup', init), at, owner);
  fire(target, new MouseEvent('mouseup', init), at, owner);
  fire(target, new MouseEvent('click', init), at, owner);
}

describe('holdPressesBehindKeys', () => {
  let stop: () => void = () => {};
  let title: HTMLInputElement;
  let username: HTMLInputElement;
  let save: HTMLButtonElement;
  let saved: string[];
  let pressed: string[];

  beforeEach(() => {
    vi.useFakeTimers();
    document.body.innerHTML = '<input id="title"><input id="username"><button id="save">Save</button>';
    title = document.getElementById('title') as HTMLInputElement;
    username = document.getElementById('username') as HTMLInputElement;
    save = document.getElementById('save') as HTMLButtonElement;
    saved = [];
    pressed = [];
    save.addEventListener('click', () => saved.push(title.value));
    for (const type of ['pointerdown', 'mousedown', 'mouseup', 'click']) save.addEventListener(type, () => pressed.push(type));
    stop = holdPressesBehindKeys(document, { isReal: (e) => real.has(e), madeAt: (e) => made.get(e) ?? Date.now(), now: () => Date.now() });
    title.focus();
  });
  afterEach(() => {
    stop();
    vi.useRealTimers();
  });

  /**
   * Types `text` at 20 ms a key into a page that takes `paceMs` over each, and clicks `target` right after the
   * last key: the click comes at once, ahead of the keys still on their way. Answers when the click was made.
   */
  function typeThenPress(text: string, target: HTMLElement, paceMs: number): number {
    const start = Date.now();
    const pressAt = start + text.length * 20;
    let pressed = false;
    for (let i = 0; i < text.length; i++) {
      const comes = start + i * paceMs;
      if (!pressed && comes > pressAt) {
        vi.advanceTimersByTime(pressAt - Date.now());
        click(target, pressAt);
        pressed = true;
      }
      vi.advanceTimersByTime(comes - Date.now());
      key(text[i]!, start + i * 20);
    }
    if (!pressed) {
      vi.advanceTimersByTime(pressAt - Date.now());
      click(target, pressAt);
    }
    return pressAt;
  }

  it.each([
    ['one every 75 ms, as a busy page takes them', 75, 'spring beds'],
    ['one every 150 ms', 150, 'spring beds'],
    // The last key in when the press comes was made more than half a second before it.
    ['one every 75 ms, far behind the typing', 75, 'summarise my projects for the digest'],
  ])('holds a press on the save button until the keys made before it have come %s', (_, pace, text) => {
    typeThenPress(text, save, pace);
    expect(saved).toEqual([]);
    expect(focused()).toBe(title);
    vi.advanceTimersByTime(HOLD_LIMIT_MS);
    expect(saved).toEqual([text]);
    expect(pressed).toEqual(['pointerdown', 'mousedown', 'mouseup', 'click']);
    expect(focused()).toBe(save);
  });

  it('lets a press that comes after every key through once the keys have been quiet for a moment', () => {
    typeThenPress('spring beds', save, 20);
    vi.advanceTimersByTime(KEY_QUIET_MS);
    expect(saved).toEqual(['spring beds']);
  });

  it('moves the keyboard to a clicked field only once the keys typed before the click are in the field they were typed in', () => {
    typeThenPress('spring beds', username, 75);
    vi.advanceTimersByTime(HOLD_LIMIT_MS);
    expect(title.value).toBe('spring beds');
    expect(username.value).toBe('');
    expect(focused()).toBe(username);
  });

  it('lets a held press through ahead of the first key made after it, which then goes where the press put the keyboard', () => {
    const pressAt = typeThenPress('spring', username, 75);
    expect(focused()).toBe(title);
    vi.advanceTimersByTime(75);
    key('o', pressAt + 40);
    expect(title.value).toBe('spring');
    expect(username.value).toBe('o');
  });

  it('lets a press through at once when no key is on its way', () => {
    key('a', Date.now());
    vi.advanceTimersByTime(TYPING_PAUSE);
    click(save, Date.now());
    expect(saved).toEqual(['a']);
    expect(focused()).toBe(save);
  });

  it("neither waits for keys sent by script nor holds a script's click", () => {
    key('a', Date.now(), false);
    click(save, Date.now());
    expect(saved).toEqual(['a']);
    title.focus();
    key('b', Date.now());
    click(save, Date.now() + 5);
    expect(saved).toEqual(['a']);
    save.click();
    expect(saved).toEqual(['a', 'ab']);
    vi.advanceTimersByTime(HOLD_LIMIT_MS);
    expect(saved).toEqual(['a', 'ab', 'ab']);
  });

  it('holds a press no longer than its limit while keys keep coming, and drops one whose target has gone', () => {
    // The press was made after every key, so only the stream of keys holds it.
    key('a', Date.now());
    click(save, Date.now() + 2 * HOLD_LIMIT_MS);
    for (let t = 30; t < HOLD_LIMIT_MS; t += 30) {
      vi.advanceTimersByTime(30);
      key('a', Date.now());
    }
    expect(saved).toEqual([]);
    vi.advanceTimersByTime(30);
    expect(saved).toHaveLength(1);

    title.focus();
    key('b', Date.now());
    click(save, Date.now() + 1);
    save.remove();
    vi.advanceTimersByTime(HOLD_LIMIT_MS);
    expect(saved).toHaveLength(1);
  });

  it("waits the same when the events' own times run on another clock than the page's", () => {
    stop();
    stop = holdPressesBehindKeys(document, { isReal: (e) => real.has(e), madeAt: (e) => (made.get(e) ?? 0) - 5_000_000, now: () => Date.now() });
    typeThenPress('spring beds', save, 75);
    expect(saved).toEqual([]);
    vi.advanceTimersByTime(HOLD_LIMIT_MS);
    expect(saved).toEqual(['spring beds']);
    // A press long after the last key passes at once, whatever the clocks say.
    title.focus();
    vi.advanceTimersByTime(TYPING_PAUSE);
    click(save, Date.now());
    expect(saved).toEqual(['spring beds', 'spring beds']);
  });

  it('lets the page keep the keyboard where it is when its own press handler says so', () => {
    username.addEventListener('mousedown', (event) => event.preventDefault());
    typeThenPress('spring', username, 75);
    vi.advanceTimersByTime(HOLD_LIMIT_MS);
    expect(focused()).toBe(title);
    expect(title.value).toBe('spring');
  });
});

// Longer than any key's wait: the keyboard has gone quiet.
const TYPING_PAUSE = 1000;
