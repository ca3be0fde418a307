// The window's paired PCs and this PC's agent status. It follows the core's two events for the life of the
// window; an event that arrives while a reload is on its way is newer than that reload's answer and wins.
import { create } from 'zustand';
import { errorMessage, EVENTS, invoke, isDesktopApp, subscribe } from '../ipc';
import { toast } from '../stores/toasts';
import { newControllers, readAgentStatus, readDevices } from './deviceModel';
import type { AgentStatus, PairedDevice } from './types';

export const PREVIEW_MESSAGE = "The Orvo backend isn't available in this preview.";

interface DevicesState {
  devices: PairedDevice[];
  agent: AgentStatus | null;
  loaded: boolean;
  error: string | null;
  /** Called when the panel mounts: follows the events once per window and loads unless loaded. */
  ensure: () => void;
  reload: () => Promise<void>;
  /** Stores a status from an event or an agent command; a newly paired controller is told by a toast. */
  setAgent: (value: unknown) => void;
  setDevices: (value: unknown) => void;
}

// Once per window: the subscriptions outlive the panel, so the store stays current while it is closed.
let following = false;
let reloading: Promise<void> | null = null;
// Counts the changes each event brought, so a reload's answer never replaces a newer event.
let devicesSeen = 0;
let agentSeen = 0;

export const useDevices = create<DevicesState>()((set, get) => ({
  devices: [],
  agent: null,
  loaded: false,
  error: null,

  ensure() {
    if (!isDesktopApp()) {
      set({ loaded: true, error: PREVIEW_MESSAGE });
      return;
    }
    if (!following) {
      following = true;
      subscribe(EVENTS.devicesChanged, (list) => {
        devicesSeen += 1;
        get().setDevices(list);
      });
      subscribe(EVENTS.agentStatus, (status) => {
        agentSeen += 1;
        get().setAgent(status);
      });
    }
    if (!get().loaded) void get().reload();
  },

  reload() {
    reloading ??= (async () => {
      const devicesAt = devicesSeen;
      const agentAt = agentSeen;
      try {
        const [list, status] = await Promise.all([invoke('devices_list'), invoke('agent_status')]);
        if (devicesSeen === devicesAt) get().setDevices(list);
        if (agentSeen === agentAt) get().setAgent(status);
        set({ loaded: true, error: null });
      } catch (failure) {
        set({ loaded: true, error: errorMessage(failure) });
      } finally {
        reloading = null;
      }
    })();
    return reloading;
  },

  setAgent(value) {
    const next = readAgentStatus(value);
    if (!next) return;
    const added = newControllers(get().agent, next);
    set({ agent: next });
    if (added.length > 0) toast.success(`${added[0]} can now control this PC`);
  },

  setDevices(value) {
    set({ devices: readDevices(value) });
  },
}));

/** Test hook: a fresh window. */
export function resetDevices(): void {
  following = false;
  reloading = null;
  devicesSeen = 0;
  agentSeen = 0;
  useDevices.setState({ devices: [], agent: null, loaded: false, error: null });
}
