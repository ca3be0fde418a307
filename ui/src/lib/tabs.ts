// Keyboard moves in a tab list: Left and Right with wrap-around, Home and End.

/** The index a key moves the selection to among `count` tabs, or -1 for a key that moves nothing. */
export function tabIndexForKey(key: string, index: number, count: number): number {
  if (key === 'ArrowRight') return (index + 1) % count;
  if (key === 'ArrowLeft') return (index - 1 + count) % count;
  if (key === 'Home') return 0;
  if (key === 'End') return count - 1;
  return -1;
}
