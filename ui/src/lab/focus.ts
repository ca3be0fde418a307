// The focus highlighter: finds the element marked with a focus id, centres it and marks it for a while,
// and centres it again while content loading above it moves it, until the owner takes over.
import { useEffect, useState } from 'react';

const RETRY_MS = 150;
const RETRIES = 20;
const HIGHLIGHT_MS = 2200;
const RECENTRE_AT_MS = [700, 1500];

/** Props that mark an element as the target of a focus id. */
export function focusTarget(id: string): { 'data-lab-focus': string } {
  return { 'data-lab-focus': id };
}

function findTarget(id: string): HTMLElement | null {
  for (const el of document.querySelectorAll<HTMLElement>('[data-lab-focus]')) {
    if (el.dataset.labFocus === id) return el;
  }
  return null;
}

function centre(el: HTMLElement, smooth: boolean): void {
  el.scrollIntoView?.({ block: 'center', behavior: smooth ? 'smooth' : 'auto' });
}

function drifted(el: HTMLElement): boolean {
  const rect = el.getBoundingClientRect();
  const middle = rect.top + rect.height / 2;
  const h = window.innerHeight || 1;
  return middle < h * 0.2 || middle > h * 0.8;
}

/** Highlights the focused element once `ready`; returns the id currently highlighted. */
export function useFocusHighlight(focus: string | null | undefined, ready: boolean): string | null {
  const [highlighted, setHighlighted] = useState<string | null>(null);
  useEffect(() => {
    if (!focus || !ready) return;
    const timers: ReturnType<typeof setTimeout>[] = [];
    let unmark: ReturnType<typeof setTimeout> | null = null;
    let stopped = false;
    const stop = () => {
      stopped = true;
      for (const t of timers) clearTimeout(t);
    };
    const owner = ['wheel', 'pointerdown', 'keydown', 'touchstart'] as const;
    for (const name of owner) window.addEventListener(name, stop, { passive: true, capture: true });
    const smooth = !window.matchMedia?.('(prefers-reduced-motion: reduce)').matches;
    let tries = 0;
    const attempt = () => {
      if (stopped) return;
      const el = findTarget(focus);
      if (!el) {
        tries += 1;
        if (tries < RETRIES) timers.push(setTimeout(attempt, RETRY_MS));
        return;
      }
      centre(el, smooth);
      setHighlighted(focus);
      el.classList.add('highlighted');
      unmark = setTimeout(() => {
        el.classList.remove('highlighted');
        setHighlighted((h) => (h === focus ? null : h));
      }, HIGHLIGHT_MS);
      for (const at of RECENTRE_AT_MS) {
        timers.push(
          setTimeout(() => {
            if (!stopped && el.isConnected && drifted(el)) centre(el, smooth);
          }, at),
        );
      }
    };
    attempt();
    return () => {
      stop();
      if (unmark) clearTimeout(unmark);
      for (const el of document.querySelectorAll('.highlighted[data-lab-focus]')) el.classList.remove('highlighted');
      for (const name of owner) window.removeEventListener(name, stop, { capture: true });
    };
  }, [focus, ready]);
  return highlighted;
}
