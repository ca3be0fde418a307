// A form's save reads the form as its latest render holds it.
//
// A press on the save button never overtakes keys still on their way (`holdPressesBehindKeys`, lib/keyOrder.ts,
// holds it until they have landed), so the save runs with the values of the render made by the last key.
import { useCallback, useLayoutEffect, useRef } from 'react';

export interface SaveButton {
  /** Saves the form as its latest render made it. */
  onClick: () => void;
}

/**
 * The handler of a form's save button, and `run` for a form's submit or a key: `save` runs with the form as its
 * latest render made it.
 */
export function useSave(save: () => unknown): { button: SaveButton; run: () => Promise<void> } {
  const latest = useRef(save);
  useLayoutEffect(() => {
    latest.current = save;
  });
  const run = useCallback(async () => {
    await latest.current();
  }, []);
  const onClick = useCallback(() => void run(), [run]);
  return { button: { onClick }, run };
}
