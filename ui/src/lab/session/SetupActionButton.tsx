// The button that resolves an open set-up step, by the step's action word.
import type { SetupItem } from '../types';
import { runSetupAction, setupActionLabel } from './sessionModel';

export function SetupActionButton({ item, before }: { item: SetupItem; before?: () => void }) {
  const label = setupActionLabel(item.action);
  if (!label) return null;
  return (
    <button className="ghost-button small" onClick={() => runSetupAction(item, before)}>
      {label}
    </button>
  );
}
