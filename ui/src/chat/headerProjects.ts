// The projects the chat header names (name, colour, mark): read once per window, then kept current
// from the projects' change event. A failed read is not retried.
import { create } from 'zustand';
import { EVENTS, invoke, subscribe } from '../ipc';

export interface HeaderProject {
  id: string;
  name: string;
  color: string;
  glyph: string | null;
}

interface HeaderProjectsState {
  byId: Record<string, HeaderProject>;
}

export const useHeaderProjects = create<HeaderProjectsState>()(() => ({ byId: {} }));

let started = false;

function take(list: unknown): void {
  if (!Array.isArray(list)) return;
  useHeaderProjects.setState({ byId: Object.fromEntries((list as HeaderProject[]).map((p) => [p.id, p])) });
}

export function loadHeaderProjects(): void {
  if (started) return;
  started = true;
  subscribe<unknown>(EVENTS.projectsChanged, take);
  invoke('projects_list').then(take, () => {});
}

/** Test hook. */
export function resetHeaderProjects(): void {
  started = false;
  useHeaderProjects.setState({ byId: {} });
}
