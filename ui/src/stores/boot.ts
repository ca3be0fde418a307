// The main window's boot sequence: a fixed list of weighted steps run one after another, each raced
// against its time-out. A failing or slow step is recorded and never stops the sequence.
import { create } from 'zustand';
import type { CommandArgList, CommandName } from '../commands';
import { errorMessage, invoke, isDesktopApp } from '../ipc';
import { useSettings } from './settings';

export interface BootStep {
  id: string;
  label: string;
  weight: number;
  timeoutMs: number;
  run: () => Promise<unknown>;
}

interface BootState {
  progress: number;
  label: string;
  done: boolean;
  errors: string[];
  start: (extraSteps?: BootStep[]) => Promise<void>;
}

function coreStep<K extends CommandName>(
  id: string,
  label: string,
  weight: number,
  timeoutMs: number,
  cmd: K,
  ...args: CommandArgList<K>
): BootStep {
  return {
    id,
    label,
    weight,
    timeoutMs,
    run: () => (isDesktopApp() ? invoke(cmd, ...args) : Promise.resolve()),
  };
}

export function builtInBootSteps(): BootStep[] {
  return [
    { id: 'settings', label: 'Loading your preferences', weight: 2, timeoutMs: 5000, run: () => useSettings.getState().load() },
    coreStep('claude', 'Connecting to Claude', 3, 7000, 'claude_status', { refresh: true }),
    coreStep('memory', 'Restoring conversations', 1, 5000, 'conversations_list'),
    coreStep('projects', 'Opening your projects', 1, 5000, 'projects_list'),
    coreStep('automations', 'Checking automations', 1, 5000, 'automations_list'),
    coreStep('vault', 'Securing the vault', 1, 5000, 'vault_status'),
  ];
}

class StepTimedOut extends Error {}

function runWithTimeout(step: BootStep): Promise<unknown> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new StepTimedOut(`still running after ${Math.round(step.timeoutMs / 1000)} s`)), step.timeoutMs);
  });
  let work: Promise<unknown>;
  try {
    work = Promise.resolve(step.run());
  } catch (failure) {
    work = Promise.reject(failure);
  }
  // A step that loses the race keeps running; its late failure must not surface as unhandled.
  work.catch(() => {});
  return Promise.race([work, timeout]).finally(() => clearTimeout(timer));
}

let started = false;

/** What the intro says before the first step has named itself. */
export const BOOT_FIRST_LABEL = 'Waking up';

export const useBootProgress = create<BootState>()((set, get) => ({
  progress: 0,
  label: BOOT_FIRST_LABEL,
  done: false,
  errors: [],

  async start(extraSteps = []) {
    if (started) return;
    started = true;
    const steps = [...builtInBootSteps(), ...extraSteps];
    const total = steps.reduce((sum, step) => sum + step.weight, 0);
    let doneWeight = 0;
    for (const step of steps) {
      set({ label: step.label });
      try {
        await runWithTimeout(step);
      } catch (failure) {
        set({ errors: [...get().errors, `${step.id}: ${errorMessage(failure)}`] });
      }
      doneWeight += step.weight;
      set({ progress: total > 0 ? doneWeight / total : 1 });
    }
    set({ done: true, label: 'Ready', progress: 1 });
  },
}));

/** Test hook: allow the sequence to run again. */
export function resetBootProgress(): void {
  started = false;
  useBootProgress.setState({ progress: 0, label: 'Waking up', done: false, errors: [] });
}
