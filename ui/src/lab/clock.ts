// One "now" per window, ticking every second while any lab view needs it (reference counted).
import { useEffect } from 'react';
import { create } from 'zustand';

const TICK_MS = 1000;

const useNowStore = create<{ now: number }>()(() => ({ now: Date.now() }));
let users = 0;
let timer: ReturnType<typeof setInterval> | null = null;

function hold(): () => void {
  users += 1;
  if (users === 1) {
    useNowStore.setState({ now: Date.now() });
    timer = setInterval(() => useNowStore.setState({ now: Date.now() }), TICK_MS);
  }
  return () => {
    users -= 1;
    if (users === 0 && timer) {
      clearInterval(timer);
      timer = null;
    }
  };
}

/** The shared clock's current time in milliseconds; re-renders the caller every second. */
export function useNow(): number {
  useEffect(() => hold(), []);
  return useNowStore((s) => s.now);
}
