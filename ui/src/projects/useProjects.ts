// The window's copy of the projects. Every edit changes the copy at once and is written back whole
// with `project_update` through one save queue per project: one request in flight, later edits
// collected behind a dirty flag and sent together after it, an older answer never laid over newer edits.
import { create } from 'zustand';
import { errorMessage, EVENTS, invoke, subscribe } from '../ipc';
import { toast } from '../stores/toasts';
import type { Project, ProjectCreateInput } from './projectModel';

export type LoadStatus = 'idle' | 'loading' | 'ready' | 'error';
export type SaveState = 'idle' | 'pending' | 'saving' | 'saved' | 'error';

export const PROJECT_TIMING = {
  typingDebounceMs: 600,
  savedShownMs: 1800,
};

interface QueueEntry {
  timer: ReturnType<typeof setTimeout> | null;
  inflight: Promise<void> | null;
  dirty: boolean;
  version: number;
}

interface ProjectsState {
  projects: Project[];
  status: LoadStatus;
  error: string | null;
  saveState: Record<string, SaveState>;
  load: (force?: boolean) => Promise<void>;
  create: (input: ProjectCreateInput) => Promise<Project>;
  update: (id: string, change: (project: Project) => Project, options?: { debounceMs?: number }) => void;
  remove: (id: string) => Promise<void>;
  /** Sends a waiting debounced save at once (leaving the page). */
  flush: (id: string) => void;
}

const queues = new Map<string, QueueEntry>();
const savedTimers = new Map<string, ReturnType<typeof setTimeout>>();

function entryOf(id: string): QueueEntry {
  let entry = queues.get(id);
  if (!entry) queues.set(id, (entry = { timer: null, inflight: null, dirty: false, version: 0 }));
  return entry;
}

function setSaveState(id: string, state: SaveState): void {
  clearTimeout(savedTimers.get(id));
  savedTimers.delete(id);
  useProjects.setState({ saveState: { ...useProjects.getState().saveState, [id]: state } });
  if (state === 'saved') {
    savedTimers.set(
      id,
      setTimeout(() => {
        savedTimers.delete(id);
        if (useProjects.getState().saveState[id] === 'saved') setSaveState(id, 'idle');
      }, PROJECT_TIMING.savedShownMs),
    );
  }
}

function replaceLocal(record: Project): void {
  const { projects } = useProjects.getState();
  useProjects.setState({ projects: projects.map((p) => (p.id === record.id ? record : p)) });
}

function hasLocalWork(id: string): boolean {
  const entry = queues.get(id);
  return Boolean(entry && (entry.dirty || entry.inflight || entry.timer));
}

/** The core's list in its order, except that a project with edits still on their way keeps the local copy. */
function merge(incoming: Project[]): Project[] {
  const local = new Map(useProjects.getState().projects.map((p) => [p.id, p]));
  return incoming.map((p) => (hasLocalWork(p.id) && local.has(p.id) ? local.get(p.id)! : p));
}

function flush(id: string): void {
  const entry = queues.get(id);
  if (!entry) return;
  if (entry.timer) clearTimeout(entry.timer);
  entry.timer = null;
  if (entry.inflight || !entry.dirty) return;
  const record = useProjects.getState().projects.find((p) => p.id === id);
  if (!record) {
    entry.dirty = false;
    return;
  }
  entry.dirty = false;
  const version = entry.version;
  setSaveState(id, 'saving');
  entry.inflight = (async () => {
    try {
      const stored = await invoke('project_update', { project: record });
      if (queues.get(id) !== entry) return;
      if (entry.version === version && stored) replaceLocal(stored);
      if (!entry.dirty) setSaveState(id, 'saved');
    } catch (failure) {
      if (queues.get(id) !== entry) return;
      entry.dirty = false;
      entry.version += 1;
      setSaveState(id, 'error');
      toast.error("Couldn't save project", { description: errorMessage(failure) });
      invoke('project_get', { id }).then(
        (stored) => {
          if (stored && queues.get(id) === entry && !hasLocalWork(id)) replaceLocal(stored);
        },
        () => {},
      );
    } finally {
      entry.inflight = null;
      if (queues.get(id) === entry && entry.dirty && !entry.timer) flush(id);
    }
  })();
}

export const useProjects = create<ProjectsState>()((set, get) => ({
  projects: [],
  status: 'idle',
  error: null,
  saveState: {},

  async load(force = false) {
    followProjects();
    const { status } = get();
    if (!force && (status === 'loading' || status === 'ready')) return;
    if (status !== 'ready') set({ status: 'loading', error: null });
    try {
      const list = await invoke('projects_list');
      set({ projects: merge(Array.isArray(list) ? list : []), status: 'ready', error: null });
    } catch (failure) {
      set({ status: 'error', error: errorMessage(failure) });
    }
  },

  async create(input) {
    const created = await invoke('project_create', { input });
    const { projects } = get();
    if (!projects.some((p) => p.id === created.id)) set({ projects: [...projects, created] });
    return created;
  },

  update(id, change, options = {}) {
    const current = get().projects.find((p) => p.id === id);
    if (!current) return;
    const edited = { ...change(current), id };
    set({ projects: get().projects.map((p) => (p.id === id ? edited : p)) });
    const entry = entryOf(id);
    entry.version += 1;
    entry.dirty = true;
    if (entry.timer) clearTimeout(entry.timer);
    entry.timer = null;
    setSaveState(id, 'pending');
    const debounce = options.debounceMs ?? 0;
    if (debounce > 0) entry.timer = setTimeout(() => flush(id), debounce);
    else flush(id);
  },

  async remove(id) {
    const entry = queues.get(id);
    if (entry?.timer) clearTimeout(entry.timer);
    queues.delete(id);
    const before = get().projects;
    set({ projects: before.filter((p) => p.id !== id) });
    try {
      await invoke('project_delete', { id });
    } catch (failure) {
      set({ projects: before });
      throw failure;
    }
  },

  flush(id) {
    const entry = queues.get(id);
    if (entry?.timer) flush(id);
  },
}));

let followed = false;

/** Keeps the store current from the core's change event, for the life of the page. */
export function followProjects(): void {
  if (followed) return;
  followed = true;
  subscribe<Project[]>(EVENTS.projectsChanged, (list) => {
    useProjects.setState({ projects: merge(Array.isArray(list) ? list : []), status: 'ready', error: null });
  });
}

/** Test hook. */
export function resetProjects(): void {
  for (const entry of queues.values()) if (entry.timer) clearTimeout(entry.timer);
  queues.clear();
  for (const timer of savedTimers.values()) clearTimeout(timer);
  savedTimers.clear();
  followed = false;
  useProjects.setState({ projects: [], status: 'idle', error: null, saveState: {} });
}
