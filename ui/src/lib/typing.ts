// A form's save, pressed right after fast typing, takes every key typed before the press.
//
// The web view hands a pointer press on to the page ahead of key presses it still holds, so with fast typing
// the last keys can arrive after the click on "Save": the press would move the keyboard to the button, the
// keys would go there, and the save would read the field without them. A save made with `useSave` keeps the
// keyboard in the text field it was in, waits until no key has come for a moment, and then runs with the
// form's values as its latest render holds them.
import { useCallback, useLayoutEffect, useRef, type MouseEvent } from 'react';

/** How long the keyboard must have been quiet before a save reads its fields. */
export const TYPING_QUIET_MS = 60;
/** A save waits no longer than this, whatever keeps coming. */
export const TYPING_WAIT_LIMIT_MS = 600;

let lastKeyAt = Number.NEGATIVE_INFINITY;
if (typeof window !== 'undefined') {
  // Only the keyboard's own keys can be on their way; a key sent by script arrives when it is sent.
  const seen = (event: Event) => {
    if (event.isTrusted) lastKeyAt = performance.now();
  };
  for (const type of ['keydown', 'beforeinput', 'input', 'compositionupdate'] as const) window.addEventListener(type, seen, true);
}

/** Resolves once no key or text input has come for `TYPING_QUIET_MS`, or after `TYPING_WAIT_LIMIT_MS`. */
export function keysSettled(): Promise<void> {
  const started = performance.now();
  return new Promise((resolve) => {
    const check = () => {
      const now = performance.now();
      const quiet = now - lastKeyAt;
      if (quiet >= TYPING_QUIET_MS || now - started >= TYPING_WAIT_LIMIT_MS) resolve();
      else setTimeout(check, Math.min(TYPING_QUIET_MS - quiet, TYPING_WAIT_LIMIT_MS - (now - started)) + 1);
    };
    check();
  });
}

function isTextField(element: Element | null): boolean {
  if (element instanceof HTMLTextAreaElement) return true;
  if (element instanceof HTMLInputElement) return !['button', 'checkbox', 'radio', 'submit', 'reset', 'file', 'range', 'color'].includes(element.type);
  return element instanceof HTMLElement && element.isContentEditable;
}

export interface SaveButton {
  /** Keeps the keyboard in the text field it is in, so keys still on their way land there. */
  onMouseDown: (event: MouseEvent<HTMLElement>) => void;
  /** Saves once the keys typed before the click are in. */
  onClick: () => void;
}

/**
 * The handlers of a form's save button, and `run` for a form's submit or a key: `save` runs once the keys typed
 * before the press are in, as the form's latest render made it. A press while a save waits for the keys adds none.
 */
export function useSave(save: () => unknown): { button: SaveButton; run: () => Promise<void> } {
  const latest = useRef(save);
  useLayoutEffect(() => {
    latest.current = save;
  });
  const waiting = useRef(false);
  const run = useCallback(async () => {
    if (waiting.current) return;
    waiting.current = true;
    try {
      await keysSettled();
    } finally {
      waiting.current = false;
    }
    await latest.current();
  }, []);
  const onMouseDown = useCallback((event: MouseEvent<HTMLElement>) => {
    if (event.button === 0 && isTextField(document.activeElement)) event.preventDefault();
  }, []);
  const onClick = useCallback(() => void run(), [run]);
  return { button: { onMouseDown, onClick }, run };
}
