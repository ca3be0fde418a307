// In-window routing: the address never changes, routes live in this store only.
import { create } from 'zustand';

export type Route =
  | { name: 'home' }
  | { name: 'chat'; conversationId: string }
  | { name: 'projects' }
  | { name: 'project'; projectId: string; tab?: string; focus?: string }
  | { name: 'automations' }
  | { name: 'vault' }
  | { name: 'settings'; section?: string };

export type RouteName = Route['name'];

const HISTORY_KEPT_BEFORE_APPEND = 30;

interface RouterState {
  route: Route;
  history: Route[];
  sidebarCollapsed: boolean;
  go: (route: Route) => void;
  back: () => void;
  /** Changes the current route without a new history entry (switching a page's tab). */
  replace: (route: Route) => void;
  toggleSidebar: () => void;
  setSidebarCollapsed: (collapsed: boolean) => void;
}

export const useRouter = create<RouterState>()((set, get) => ({
  route: { name: 'home' },
  history: [],
  sidebarCollapsed: false,

  go(route) {
    const { route: current, history } = get();
    if (JSON.stringify(route) === JSON.stringify(current)) return;
    set({ route, history: [...history.slice(-HISTORY_KEPT_BEFORE_APPEND), current] });
  },

  replace(route) {
    set({ route });
  },

  back() {
    const { history } = get();
    if (history.length === 0) return;
    set({ route: history[history.length - 1], history: history.slice(0, -1) });
  },

  toggleSidebar() {
    set({ sidebarCollapsed: !get().sidebarCollapsed });
  },

  setSidebarCollapsed(collapsed) {
    set({ sidebarCollapsed: collapsed });
  },
}));

/** The section a navigation entry compares with to mark itself current. */
export function routeSection(route: Route): string {
  if (route.name === 'project') return 'projects';
  return route.name;
}

/** The key under which the routed page cross-fades: one page per conversation and per project. */
export function routeKey(route: Route): string {
  if (route.name === 'chat') return `chat:${route.conversationId}`;
  if (route.name === 'project') return `project:${route.projectId}`;
  return route.name;
}
