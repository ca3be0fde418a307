// Project records as the core keeps them, and the pure rules the project screens apply to them:
// marks, colours, ordering of projects and tasks, quick-action labels and suggestions.
import { folderLabel, hostLabel } from '../lib/format';
import { uuidv4 } from '../lib/uuid';
import type { ConversationMeta } from '../chat/types';

export type ProjectStatus = 'active' | 'paused' | 'done';
export type TaskPriority = 'high' | 'normal' | 'low';
export type QuickActionKind = 'askMivor' | 'openUrl' | 'openFolder' | 'openApp';

export interface ProjectLink {
  id: string;
  url: string;
  label: string;
}

export interface MemoryItem {
  id: string;
  text: string;
  source: 'user' | 'mivor';
  createdAt: string;
}

export interface ProjectTask {
  id: string;
  title: string;
  done: boolean;
  priority: TaskPriority;
  due: string | null;
  createdAt: string;
  doneAt: string | null;
}

export interface QuickAction {
  id: string;
  kind: QuickActionKind;
  value: string;
  label: string;
}

export interface Project {
  id: string;
  name: string;
  glyph: string | null;
  color: string;
  description: string | null;
  status: ProjectStatus;
  folder: string | null;
  kind: string;
  links: ProjectLink[];
  notes: string;
  memory: MemoryItem[];
  tasks: ProjectTask[];
  quickActions: QuickAction[];
  createdAt: string;
  updatedAt: string;
}

export interface ProjectCreateInput {
  name: string;
  glyph: string | null;
  color: string;
  description: string | null;
  folder: string | null;
}

export const TRADING_LAB = 'trading-lab';

export const PALETTE = ['#9d6bff', '#5b8cff', '#38bdf8', '#2ec4b6', '#3dd68c', '#f5b94a', '#ff8a4c', '#ff6bb5', '#ff6b6b', '#8b93a7'];

export const NAME_MAX = 80;

/** Times the UI stamps: UTC, with milliseconds and "Z". */
export function nowStamp(now: Date = new Date()): string {
  return now.toISOString();
}

export function newId(): string {
  return uuidv4();
}

function graphemes(text: string): string[] {
  if (typeof Intl !== 'undefined' && 'Segmenter' in Intl) {
    const segmenter = new Intl.Segmenter(undefined, { granularity: 'grapheme' });
    return Array.from(segmenter.segment(text), (s) => s.segment);
  }
  return Array.from(text);
}

/** A typed mark keeps its first two graphemes. */
export function typedMark(input: string): string {
  return graphemes(input.trim()).slice(0, 2).join('');
}

/** The glyph, else the initials of the first two words, else "·". */
export function projectMark(project: { glyph: string | null; name: string }): string {
  if (project.glyph && project.glyph.trim()) return project.glyph;
  const words = project.name.trim().split(/\s+/).filter(Boolean);
  const initials = words
    .slice(0, 2)
    .map((w) => graphemes(w)[0] ?? '')
    .join('')
    .toUpperCase();
  return initials || '·';
}

/** "r g b" of a 3- or 6-digit hex colour; anything else draws in the first palette colour. */
export function colorRgb(color: string): string {
  const hex = /^#?([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(color.trim());
  if (!hex) return '157 107 255';
  const digits = hex[1].length === 3 ? [...hex[1]].map((d) => d + d).join('') : hex[1];
  return [0, 2, 4].map((i) => parseInt(digits.slice(i, i + 2), 16)).join(' ');
}

export function inPalette(color: string, entry: string): boolean {
  return color.toLowerCase() === entry.toLowerCase();
}

const STATUS_ORDER: Record<string, number> = { active: 0, paused: 1, done: 2 };

/** The later of the project's own change and the latest change of its conversations (compared as texts). */
export function lastActivity(project: Project, conversations: ConversationMeta[]): string {
  let latest = project.updatedAt ?? '';
  for (const c of conversations) if (c.projectId === project.id && c.updatedAt > latest) latest = c.updatedAt;
  return latest;
}

export function sortProjects(projects: Project[], conversations: ConversationMeta[]): Project[] {
  const activity = new Map(projects.map((p) => [p.id, lastActivity(p, conversations)]));
  return [...projects].sort((a, b) => {
    const byStatus = (STATUS_ORDER[a.status] ?? 3) - (STATUS_ORDER[b.status] ?? 3);
    if (byStatus !== 0) return byStatus;
    const x = activity.get(a.id)!;
    const y = activity.get(b.id)!;
    return x < y ? 1 : x > y ? -1 : 0;
  });
}

export function openTaskCount(project: Project): number {
  return project.tasks.filter((t) => !t.done).length;
}

const PRIORITY_ORDER: Record<TaskPriority, number> = { high: 0, normal: 1, low: 2 };

export function openTasksInOrder(tasks: ProjectTask[]): ProjectTask[] {
  return tasks
    .filter((t) => !t.done)
    .sort(
      (a, b) =>
        (PRIORITY_ORDER[a.priority] ?? 1) - (PRIORITY_ORDER[b.priority] ?? 1) ||
        (a.due ?? '9999').localeCompare(b.due ?? '9999') ||
        a.createdAt.localeCompare(b.createdAt),
    );
}

export function doneTasksInOrder(tasks: ProjectTask[]): ProjectTask[] {
  return tasks.filter((t) => t.done).sort((a, b) => (b.doneAt ?? '').localeCompare(a.doneAt ?? ''));
}

export function wordCount(notes: string): number {
  const trimmed = notes.trim();
  return trimmed ? trimmed.split(/\s+/).length : 0;
}

export const QUICK_ACTION_KINDS: { kind: QuickActionKind; label: string; verb: string }[] = [
  { kind: 'askMivor', label: 'Ask Orvo', verb: 'Asks Orvo' },
  { kind: 'openUrl', label: 'Website', verb: 'Opens' },
  { kind: 'openFolder', label: 'Folder', verb: 'Opens' },
  { kind: 'openApp', label: 'App', verb: 'Launches' },
];

export function actionSecondLine(action: QuickAction): string {
  switch (action.kind) {
    case 'openUrl':
      return hostLabel(action.value);
    case 'openFolder':
      return folderLabel(action.value);
    default:
      return action.value;
  }
}

export const LABEL_MAX = 48;
const PROMPT_LABEL_MAX = 40;

/** A button label the owner left empty: the prompt's first sentence, the host, the folder or the app. */
export function defaultActionLabel(kind: QuickActionKind, value: string): string {
  switch (kind) {
    case 'askMivor': {
      const first = value.split(/[.?!\n\r]/)[0].trim();
      return Array.from(first).slice(0, PROMPT_LABEL_MAX).join('');
    }
    case 'openUrl':
      return hostLabel(value);
    case 'openFolder':
      return folderLabel(value);
    case 'openApp':
      return value;
  }
}

export interface Suggestion {
  kind: QuickActionKind;
  label: string;
  value: string;
}

/** The suggested actions not yet present (same kind and value, or the same label in any case). */
export function remainingSuggestions(project: Project): Suggestion[] {
  const all: Suggestion[] = [
    {
      kind: 'askMivor',
      label: 'Where do things stand?',
      value: 'Summarize where this project stands — progress, open tasks, risks — and suggest the next three steps.',
    },
  ];
  if (project.folder) all.push({ kind: 'openFolder', label: 'Open project folder', value: project.folder });
  all.push({
    kind: 'askMivor',
    label: 'Plan my next session',
    value: 'Look at the open tasks and notes, and plan a focused 90-minute work session for me.',
  });
  return all.filter(
    (s) =>
      !project.quickActions.some(
        (a) => (a.kind === s.kind && a.value === s.value) || a.label.toLowerCase() === s.label.toLowerCase(),
      ),
  );
}

export const PROJECT_TABS = [
  { id: 'overview', label: 'Overview' },
  { id: 'notes', label: 'Notes & memory' },
  { id: 'tasks', label: 'Tasks' },
  { id: 'actions', label: 'Quick actions' },
  { id: 'tools', label: 'AI tools' },
] as const;

export type ProjectTab = (typeof PROJECT_TABS)[number]['id'];

export function tabOf(route: string | undefined): ProjectTab {
  return PROJECT_TABS.some((t) => t.id === route) ? (route as ProjectTab) : 'overview';
}
