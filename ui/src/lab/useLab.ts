// The window's lab store: the snapshot, roster, active session, runtime, the event buffer and one change
// counter per kind, fed by the lab commands and six lab events. The events are subscribed once per
// window, from the first mounted workspace view to the last; the store outlives the views.
import { useEffect } from 'react';
import { create } from 'zustand';
import { errorMessage, invoke, isDesktopApp, subscribe } from '../ipc';
import { useRouter } from '../stores/router';
import { isActiveSession, type SectionId } from './format';
import { CHANGE_KINDS, type AgentInfo, type ChangeKind, type LabChange, type LabEvent, type LabSession, type LabSettings, type LabSettingsPatch, type LabSnapshot, type RuntimeStatus } from './types';

export const LAB_EVENTS = {
  event: 'lab://event',
  session: 'lab://session',
  agents: 'lab://agents',
  runtime: 'lab://runtime',
  changed: 'lab://changed',
  data: 'lab://data',
} as const;

export const EVENT_BUFFER_MAX = 600;
export const SNAPSHOT_REFRESH_MS = 800;
const RECENT_SESSIONS_MAX = 20;
const LOAD_EVENTS_LIMIT = 200;

export type LabStatus = 'idle' | 'loading' | 'ready' | 'error';

interface LabState {
  status: LabStatus;
  error: string | null;
  snapshot: LabSnapshot | null;
  agents: AgentInfo[];
  activeSession: LabSession | null;
  runtime: RuntimeStatus | null;
  events: LabEvent[];
  changes: Record<string, number>;
  load: () => Promise<void>;
  refreshSnapshot: () => Promise<void>;
  applySession: (session: LabSession) => void;
  mergeEvents: (events: LabEvent[]) => void;
  noteChange: (change: LabChange) => void;
  setRuntime: (runtime: RuntimeStatus) => void;
}

function zeroChanges(): Record<string, number> {
  return Object.fromEntries(CHANGE_KINDS.map((k) => [k, 0]));
}

/** Old and new events by id (a new record replaces an old one), ascending, the last 600. */
export function mergeEventLists(old: LabEvent[], incoming: LabEvent[], max = EVENT_BUFFER_MAX): LabEvent[] {
  const byId = new Map<number, LabEvent>();
  for (const e of old) byId.set(Number(e.id), e);
  for (const e of incoming) {
    if (e && Number.isFinite(Number(e.id))) byId.set(Number(e.id), e);
  }
  const sorted = [...byId.values()].sort((a, b) => Number(a.id) - Number(b.id));
  return sorted.length > max ? sorted.slice(sorted.length - max) : sorted;
}

function fromSnapshot(snapshot: LabSnapshot) {
  return {
    snapshot,
    agents: Array.isArray(snapshot.agents) ? snapshot.agents : [],
    activeSession: snapshot.activeSession ?? null,
    runtime: snapshot.runtime ?? null,
  };
}

let refreshTimer: ReturnType<typeof setTimeout> | null = null;

/** Reads the snapshot again 800 ms after the last of a burst of changes. */
function scheduleSnapshotRefresh(): void {
  if (refreshTimer) clearTimeout(refreshTimer);
  refreshTimer = setTimeout(() => {
    refreshTimer = null;
    void useLab.getState().refreshSnapshot();
  }, SNAPSHOT_REFRESH_MS);
}

export const useLab = create<LabState>()((set, get) => ({
  status: 'idle',
  error: null,
  snapshot: null,
  agents: [],
  activeSession: null,
  runtime: null,
  events: [],
  changes: zeroChanges(),

  async load() {
    if (get().status === 'loading') return;
    set({ status: get().snapshot ? 'ready' : 'loading', error: null });
    let snapshot: LabSnapshot;
    try {
      snapshot = await invoke('lab_snapshot');
    } catch (failure) {
      set({ status: 'error', error: errorMessage(failure) });
      return;
    }
    let events: LabEvent[] = [];
    try {
      const answer = await invoke('lab_events', { query: { limit: LOAD_EVENTS_LIMIT } });
      if (Array.isArray(answer)) events = answer;
    } catch {
      // No events is a usable answer; the snapshot alone shows the lab.
    }
    set({ ...fromSnapshot(snapshot), events: mergeEventLists(get().events, events), status: 'ready' });
  },

  async refreshSnapshot() {
    try {
      const snapshot = await invoke('lab_snapshot');
      set({ ...fromSnapshot(snapshot), status: 'ready', error: null });
    } catch (failure) {
      set({ error: errorMessage(failure) });
    }
  },

  applySession(session) {
    const active = isActiveSession(session);
    const { activeSession, snapshot } = get();
    const next: Partial<LabState> = {};
    if (active) next.activeSession = session;
    else if (activeSession?.id === session.id) next.activeSession = null;
    if (snapshot) {
      const recent = [session, ...(snapshot.recentSessions ?? []).filter((s) => s.id !== session.id)].slice(0, RECENT_SESSIONS_MAX);
      next.snapshot = { ...snapshot, recentSessions: recent, activeSession: active ? session : null };
    }
    set(next);
  },

  mergeEvents(events) {
    set({ events: mergeEventLists(get().events, events) });
  },

  noteChange(change) {
    const kind = String(change?.kind ?? '');
    const changes = { ...get().changes, [kind]: (get().changes[kind] ?? 0) + 1 };
    set({ changes });
    scheduleSnapshotRefresh();
  },

  setRuntime(runtime) {
    set({ runtime });
    // The set-up checklist is part of the snapshot and reads the runtime's state.
    scheduleSnapshotRefresh();
  },
}));

// --- Subscriptions, shared by every mounted workspace view. ---

let mounted = 0;
let unsubscribers: (() => void)[] = [];

function subscribeAll(): void {
  const lab = useLab.getState;
  unsubscribers = [
    subscribe<LabEvent>(LAB_EVENTS.event, (e) => lab().mergeEvents([e])),
    subscribe<LabSession>(LAB_EVENTS.session, (s) => lab().applySession(s)),
    subscribe<AgentInfo[]>(LAB_EVENTS.agents, (list) => {
      if (Array.isArray(list)) useLab.setState({ agents: list });
    }),
    subscribe<RuntimeStatus>(LAB_EVENTS.runtime, (r) => lab().setRuntime(r)),
    subscribe<LabChange>(LAB_EVENTS.changed, (c) => lab().noteChange(c)),
    // Keys, syncs and stored bars change the set-up checklist of the snapshot.
    subscribe<unknown>(LAB_EVENTS.data, () => scheduleSnapshotRefresh()),
  ];
}

/** Counts a mounted lab view: the first one subscribes the lab events, the last one to leave ends them. */
export function mountLabView(): () => void {
  mounted += 1;
  if (mounted === 1 && isDesktopApp()) subscribeAll();
  void useLab.getState().load();
  let done = false;
  return () => {
    if (done) return;
    done = true;
    mounted -= 1;
    if (mounted === 0) {
      for (const off of unsubscribers) off();
      unsubscribers = [];
      if (refreshTimer) {
        clearTimeout(refreshTimer);
        refreshTimer = null;
      }
    }
  };
}

/** The mount hook: the workspace frame and every agent-network graph call it once per mount. */
export function useLabMount(): void {
  useEffect(() => mountLabView(), []);
}

export function useChangeCount(kind: ChangeKind): number {
  return useLab((s) => s.changes[kind] ?? 0);
}

export function changeCount(kind: ChangeKind): number {
  return useLab.getState().changes[kind] ?? 0;
}

export function agentById(id: string | null | undefined): AgentInfo | undefined {
  if (!id) return undefined;
  return useLab.getState().agents.find((a) => a.id === id);
}

/** The agent's name (or its title in the full form), the id when unknown, "—" for none. */
export function agentName(agents: readonly AgentInfo[], id: string | null | undefined, full = false): string {
  if (!id) return '—';
  const agent = agents.find((a) => a.id === id);
  if (!agent) return id;
  return (full ? agent.title : agent.name) || agent.name || agent.title || id;
}

export function useAgentName(id: string | null | undefined, full = false): string {
  return useLab((s) => agentName(s.agents, id, full));
}

/** Moves the workspace to a section and focus; only while a project is the route. */
export function goTo(section: SectionId, focus?: string | null): void {
  const route = useRouter.getState().route;
  if (route.name !== 'project') return;
  const next: { name: 'project'; projectId: string; tab: string; focus?: string } = { name: 'project', projectId: route.projectId, tab: section };
  if (focus) next.focus = focus;
  useRouter.getState().go(next);
}

// --- The two dialogs of the sessions part, opened from anywhere in the workspace. ---

interface StartDialogState {
  open: boolean;
  missionId: string | null;
}
export const useStartSessionDialog = create<StartDialogState>()(() => ({ open: false, missionId: null }));
export const useLabSettingsDialog = create<{ open: boolean }>()(() => ({ open: false }));

export const openStartSession = (missionId?: string | null) => useStartSessionDialog.setState({ open: true, missionId: missionId ?? null });
export const closeStartSession = () => useStartSessionDialog.setState({ open: false, missionId: null });
export const openLabSettings = () => useLabSettingsDialog.setState({ open: true });
export const closeLabSettings = () => useLabSettingsDialog.setState({ open: false });

/** Saves a settings patch; the answered settings replace the snapshot's. A failure is passed on. */
export async function saveLabSettings(patch: LabSettingsPatch): Promise<LabSettings> {
  const settings = await invoke('lab_settings_update', { patch });
  const snapshot = useLab.getState().snapshot;
  if (snapshot) useLab.setState({ snapshot: { ...snapshot, settings } });
  return settings;
}

/** Returns the store to its first state; for tests. */
export function resetLabStore(): void {
  if (refreshTimer) clearTimeout(refreshTimer);
  refreshTimer = null;
  for (const off of unsubscribers) off();
  unsubscribers = [];
  mounted = 0;
  useLab.setState({ status: 'idle', error: null, snapshot: null, agents: [], activeSession: null, runtime: null, events: [], changes: zeroChanges() });
  closeStartSession();
  closeLabSettings();
}
