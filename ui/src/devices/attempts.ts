// Numbered attempts for screens whose calls may answer late: each try takes a new number, and an answer is
// used only while its number is still the latest (no newer try, no step left, no dialog closed).
import { useEffect, useRef } from 'react';

export interface Attempts {
  /** Starts a new attempt and returns its number. */
  next: () => number;
  isCurrent: (attempt: number) => boolean;
  /** Makes every attempt so far stale. */
  drop: () => void;
}

export function useAttempts(): Attempts {
  const counter = useRef(0);
  const attempts = useRef<Attempts | null>(null);
  attempts.current ??= {
    next: () => ++counter.current,
    isCurrent: (attempt) => attempt === counter.current,
    drop: () => {
      counter.current += 1;
    },
  };
  useEffect(() => attempts.current!.drop, []);
  return attempts.current;
}
