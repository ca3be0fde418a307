import { describe, expect, it } from 'vitest';
import type { ConversationMeta } from '../chat/types';
import {
  colorRgb,
  defaultActionLabel,
  openTasksInOrder,
  projectMark,
  remainingSuggestions,
  sortProjects,
  typedMark,
  type Project,
  type ProjectTask,
} from './projectModel';
import { buildQuickAction } from './QuickActionEditor';
import { sampleProject } from './testing/fixtures';

const project = (id: string, extra: Partial<Project> = {}) => sampleProject(id, { name: id, ...extra });

describe('marks and colours', () => {
  it.each([
    [{ glyph: '🚀', name: 'Launch' }, '🚀'],
    [{ glyph: null, name: 'home renovation plan' }, 'HR'],
    [{ glyph: '', name: 'éclair' }, 'É'],
    [{ glyph: null, name: '   ' }, '·'],
  ])('%j is marked %j', (p, mark) => {
    expect(projectMark(p)).toBe(mark);
  });

  it('keeps two graphemes of a typed mark and draws unreadable colours in the first palette colour', () => {
    expect(typedMark('  👩‍👩‍👧‍👦🏳️‍🌈x ')).toBe('👩‍👩‍👧‍👦🏳️‍🌈');
    expect(colorRgb('#38bdf8')).toBe('56 189 248');
    expect(colorRgb('#fff')).toBe('255 255 255');
    expect(colorRgb('teal')).toBe('157 107 255');
  });
});

describe('ordering', () => {
  it('puts active projects first, then the most recent activity, counting their conversations', () => {
    const chat = { projectId: 'old', updatedAt: '2026-03-09T00:00:00.000Z' } as ConversationMeta;
    const list = [
      project('done', { status: 'done', updatedAt: '2026-03-10T00:00:00.000Z' }),
      project('recent', { updatedAt: '2026-03-05T00:00:00.000Z' }),
      project('old', { updatedAt: '2026-01-01T00:00:00.000Z' }),
      project('paused', { status: 'paused' }),
    ];
    expect(sortProjects(list, [chat]).map((p) => p.id)).toEqual(['old', 'recent', 'paused', 'done']);
  });

  it('orders open tasks by priority, then due date (none last), then creation', () => {
    const task = (id: string, extra: Partial<ProjectTask>): ProjectTask => ({
      id,
      title: id,
      done: false,
      priority: 'normal',
      due: null,
      createdAt: '2026-03-01T00:00:00.000Z',
      doneAt: null,
      ...extra,
    });
    const tasks = [
      task('low', { priority: 'low' }),
      task('normal-undated', {}),
      task('normal-later', { due: '2026-04-01' }),
      task('normal-sooner', { due: '2026-03-20' }),
      task('high-new', { priority: 'high', createdAt: '2026-03-02T00:00:00.000Z' }),
      task('high-old', { priority: 'high' }),
      task('finished', { done: true, priority: 'high' }),
    ];
    expect(openTasksInOrder(tasks).map((t) => t.id)).toEqual(['high-old', 'high-new', 'normal-sooner', 'normal-later', 'normal-undated', 'low']);
  });
});

describe('quick actions', () => {
  it.each([
    ['askMivor', 'Summarize the week. Then plan.', 'Summarize the week'],
    ['askMivor', 'What changed since Monday in the repository and the tracker? List it', 'What changed since Monday in the reposit'],
    ['askMivor', 'Line one\nline two', 'Line one'],
    ['openUrl', 'https://www.github.com/ada/repo', 'github.com'],
    ['openFolder', '/home/ada/Projects/site/', 'site'],
    ['openApp', 'Spotify', 'Spotify'],
  ] as const)('%s %j gets the label %j', (kind, value, label) => {
    expect(defaultActionLabel(kind, value)).toBe(label);
  });

  it('checks the value by kind and normalises web addresses', () => {
    expect(buildQuickAction({ kind: 'askMivor', value: '  ', label: '' })).toEqual({ error: 'Write what Orvo should do.' });
    expect(buildQuickAction({ kind: 'openFolder', value: '', label: '' })).toEqual({ error: 'Choose a folder.' });
    expect(buildQuickAction({ kind: 'openUrl', value: 'intranet', label: '' })).toEqual({ error: "That doesn't look like a web address." });
    expect(buildQuickAction({ id: 'q1', kind: 'openUrl', value: 'Example.COM/docs', label: '' })).toEqual({
      action: { id: 'q1', kind: 'openUrl', value: 'https://example.com/docs', label: 'example.com' },
    });
    expect(buildQuickAction({ id: 'q2', kind: 'openApp', value: ' Code ', label: ' Editor ' })).toEqual({
      action: { id: 'q2', kind: 'openApp', value: 'Code', label: 'Editor' },
    });
  });

  it('offers only the suggestions not present already, by kind and value or by label in any case', () => {
    const p = project('p', {
      folder: '/home/ada/site',
      quickActions: [{ id: 'a', kind: 'openUrl', value: 'https://x.org/', label: 'WHERE DO THINGS STAND?' }],
    });
    expect(remainingSuggestions(p).map((s) => s.label)).toEqual(['Open project folder', 'Plan my next session']);
    const withFolderAction = { ...p, quickActions: [...p.quickActions, { id: 'b', kind: 'openFolder' as const, value: '/home/ada/site', label: 'Site' }] };
    expect(remainingSuggestions(withFolderAction).map((s) => s.label)).toEqual(['Plan my next session']);
    expect(remainingSuggestions(project('bare')).map((s) => s.label)).toEqual(['Where do things stand?', 'Plan my next session']);
  });
});
