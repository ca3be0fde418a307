// The window's copy of the automations, of the run log and of the templates. The core stores, plans
// and runs them; this store edits whole records, asks for runs and follows the core's events. An
// optimistic change (enable, pause, delete) is undone when the core refuses it.
import { create } from 'zustand';
import { errorMessage, EVENTS, invoke, subscribe } from '../ipc';
import type { Automation, AutomationLogEntry, AutomationRun } from './types';

export type LoadStatus = 'idle' | 'loading' | 'ready' | 'error';

export const LOGS_KEPT = 100;

interface AutomationsState {
  automations: Automation[];
  status: LoadStatus;
  error: string | null;
  logs: AutomationLogEntry[];
  logsStatus: LoadStatus;
  logsError: string | null;
  templates: Automation[];
  templatesStatus: LoadStatus;
  templatesError: string | null;
  load: (force?: boolean) => Promise<void>;
  loadLogs: (force?: boolean) => Promise<void>;
  loadTemplates: (force?: boolean) => Promise<void>;
  save: (automation: Automation) => Promise<Automation>;
  setEnabled: (id: string, enabled: boolean) => Promise<void>;
  remove: (id: string) => Promise<void>;
  runNow: (id: string) => Promise<AutomationRun>;
}

const newestFirst = (a: AutomationLogEntry, b: AutomationLogEntry) => (a.at < b.at ? 1 : a.at > b.at ? -1 : 0);
const listOf = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

function patch(record: Automation): void {
  const { automations } = useAutomations.getState();
  const at = automations.findIndex((a) => a.id === record.id);
  useAutomations.setState({
    automations: at < 0 ? [...automations, record] : automations.map((a, i) => (i === at ? record : a)),
  });
}

/** Puts one run-log entry in front unless it is listed already, keeping the newest hundred. */
export function addLogEntry(entry: AutomationLogEntry): void {
  const { logs } = useAutomations.getState();
  if (logs.some((l) => l.id === entry.id)) return;
  useAutomations.setState({ logs: [entry, ...logs].slice(0, LOGS_KEPT) });
}

type AutomationsData = Omit<AutomationsState, 'load' | 'loadLogs' | 'loadTemplates' | 'save' | 'setEnabled' | 'remove' | 'runNow'>;

const EMPTY: AutomationsData = {
  automations: [],
  status: 'idle',
  error: null,
  logs: [],
  logsStatus: 'idle',
  logsError: null,
  templates: [],
  templatesStatus: 'idle',
  templatesError: null,
};

export const useAutomations = create<AutomationsState>()((set, get) => ({
  ...EMPTY,

  async load(force = false) {
    followAutomations();
    const { status } = get();
    if (!force && (status === 'loading' || status === 'ready')) return;
    if (status !== 'ready') set({ status: 'loading', error: null });
    try {
      set({ automations: listOf(await invoke('automations_list')), status: 'ready', error: null });
    } catch (failure) {
      set({ status: 'error', error: errorMessage(failure) });
    }
  },

  async loadLogs(force = false) {
    followAutomations();
    const { logsStatus } = get();
    if (!force && (logsStatus === 'loading' || logsStatus === 'ready')) return;
    if (logsStatus !== 'ready') set({ logsStatus: 'loading', logsError: null });
    try {
      const logs = listOf<AutomationLogEntry>(await invoke('automation_logs', { limit: LOGS_KEPT }));
      set({ logs: [...logs].sort(newestFirst).slice(0, LOGS_KEPT), logsStatus: 'ready', logsError: null });
    } catch (failure) {
      set({ logsStatus: 'error', logsError: errorMessage(failure) });
    }
  },

  async loadTemplates(force = false) {
    const { templatesStatus } = get();
    if (!force && (templatesStatus === 'loading' || templatesStatus === 'ready')) return;
    set({ templatesStatus: 'loading', templatesError: null });
    try {
      set({ templates: listOf(await invoke('automation_templates')), templatesStatus: 'ready', templatesError: null });
    } catch (failure) {
      set({ templatesStatus: 'error', templatesError: errorMessage(failure) });
    }
  },

  async save(automation) {
    const stored = automation.id
      ? await invoke('automation_update', { automation })
      : await invoke('automation_create', { automation });
    patch(stored);
    return stored;
  },

  async setEnabled(id, enabled) {
    const before = get().automations;
    set({ automations: before.map((a) => (a.id === id ? { ...a, enabled } : a)) });
    try {
      patch(await invoke('automation_set_enabled', { id, enabled }));
    } catch (failure) {
      set({ automations: before });
      throw failure;
    }
  },

  async remove(id) {
    const before = get().automations;
    set({ automations: before.filter((a) => a.id !== id) });
    try {
      await invoke('automation_delete', { id });
    } catch (failure) {
      set({ automations: before });
      throw failure;
    }
  },

  async runNow(id) {
    const run = await invoke('automation_run_now', { id });
    set({ automations: get().automations.map((a) => (a.id === id ? { ...a, lastRun: run } : a)) });
    return run;
  },
}));

let unfollow: (() => void) | null = null;

/** Keeps the store current from the core's events, for the life of the page. */
export function followAutomations(): void {
  if (unfollow) return;
  const offChanged = subscribe<Automation[]>(EVENTS.automationsChanged, (list) => {
    useAutomations.setState({ automations: listOf(list), status: 'ready', error: null });
  });
  const offLog = subscribe<AutomationLogEntry>(EVENTS.automationLog, (entry) => {
    if (entry && typeof entry.id === 'string') addLogEntry(entry);
  });
  unfollow = () => {
    offChanged();
    offLog();
  };
}

/** Test hook. */
export function resetAutomations(): void {
  unfollow?.();
  unfollow = null;
  useAutomations.setState(EMPTY);
}
