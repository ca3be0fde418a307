// A project record as the core sends it, for tests; each test names only what it is about.
import type { Project } from '../projectModel';

export function sampleProject(id: string, extra: Partial<Project> = {}): Project {
  return {
    id,
    name: `Project ${id}`,
    glyph: null,
    color: '#9d6bff',
    description: null,
    status: 'active',
    folder: null,
    kind: 'project',
    links: [],
    notes: '',
    memory: [],
    tasks: [],
    quickActions: [],
    createdAt: '2026-03-01T10:00:00.000Z',
    updatedAt: '2026-03-01T10:00:00.000Z',
    ...extra,
  };
}
