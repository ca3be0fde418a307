import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { byText, click, mount, press, typeInto, unmountAll } from '../chat/testing/render';
import { resetChatStore } from '../chat/store';
import { useRouter } from '../stores/router';
import { resetToasts } from '../stores/toasts';
import { installFakeCore, type FakeCore } from '../testing/fakeCore';
import { ProjectPage } from './ProjectPage';
import type { Project } from './projectModel';
import { resetProjects } from './useProjects';
import { sampleProject } from './testing/fixtures';

let core: FakeCore;

const project = (id: string, extra: Partial<Project> = {}) => sampleProject(id, { name: `Garden ${id}`, color: '#3dd68c', ...extra });

async function advance(ms: number) {
  for (let left = ms; left > 0; left -= 50) await act(() => vi.advanceTimersByTimeAsync(Math.min(50, left)));
}

const updates = () => core.callsOf('project_update').map((c) => c.args.project as Project);

beforeEach(() => {
  vi.useFakeTimers({ now: new Date('2026-03-11T09:30:00Z') });
  resetProjects();
  resetChatStore();
  resetToasts();
  core = installFakeCore({
    commands: {
      projects_list: { value: [project('p1'), project('p2', { notes: 'Old notes' })] },
      conversations_list: { value: [] },
      project_update: { echoArg: 'project' },
    },
  });
});
afterEach(() => {
  unmountAll();
  core.uninstall();
  vi.useRealTimers();
});

async function openPage(projectId: string, tab?: string) {
  useRouter.setState({ route: { name: 'project', projectId, tab }, history: [] });
  const view = mount(<ProjectPage projectId={projectId} tab={tab} />);
  await advance(50);
  return view;
}

describe('the notes of a project', () => {
  it('save 600 ms after the last keystroke, and at once when the page is left', async () => {
    const view = await openPage('p1', 'notes');
    const notes = () => view.container.querySelector<HTMLTextAreaElement>('textarea[aria-label="Notes"]')!;
    typeInto(notes(), 'Plant');
    await advance(300);
    typeInto(notes(), 'Plant tomatoes');
    await advance(550);
    expect(updates()).toEqual([]);
    expect(view.container.querySelector('.save-state')!.textContent).toBe('Saving…');
    await advance(50);
    expect(updates().map((p) => p.notes)).toEqual(['Plant tomatoes']);
    expect(view.container.querySelector('.save-state')!.textContent).toBe('Saved');

    typeInto(notes(), 'Plant tomatoes in May');
    view.unmount();
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(updates().map((p) => p.notes)).toEqual(['Plant tomatoes', 'Plant tomatoes in May']);
  });

  it('are flushed when the page switches to another project', async () => {
    const view = await openPage('p1', 'notes');
    typeInto(view.container.querySelector<HTMLTextAreaElement>('textarea[aria-label="Notes"]')!, 'Compost');
    view.rerender(<ProjectPage projectId="p2" tab="notes" />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(updates().map((p) => [p.id, p.notes])).toEqual([['p1', 'Compost']]);
    // A project with notes opens on the preview.
    expect(view.container.querySelector('.notes-preview')!.textContent).toBe('Old notes');
  });
});

describe('the project page', () => {
  it('switches tabs without a history entry, with arrow keys wrapping around', async () => {
    const view = await openPage('p1');
    const selected = () => view.container.querySelector('[role="tab"][aria-selected="true"]')!.textContent;
    expect(selected()).toBe('Overview');
    await press(view.container.querySelector('[role="tab"][aria-selected="true"]')!, 'ArrowLeft');
    expect(useRouter.getState().route).toEqual({ name: 'project', projectId: 'p1', tab: 'tools' });
    expect(useRouter.getState().history).toEqual([]);
    view.rerender(<ProjectPage projectId="p1" tab="tools" />);
    expect(selected()).toBe('AI tools');
    expect(view.container.querySelector('.tools-now p')!.textContent).toBe(
      "Claude gets this project's notes, memory and tasks as context. Link a folder and it can work with the files there too, with your permission.",
    );
  });

  it('saves a renamed project on Enter and restores the name on Escape', async () => {
    const view = await openPage('p1');
    const name = view.container.querySelector<HTMLInputElement>('input[aria-label="Project name"]')!;
    act(() => name.focus());
    typeInto(name, '  Vegetable patch ');
    await press(name, 'Enter');
    await advance(50);
    expect(updates().map((p) => p.name)).toEqual(['Vegetable patch']);

    act(() => name.focus());
    typeInto(name, 'Oops');
    await press(name, 'Escape');
    await advance(50);
    expect(name.value).toBe('Vegetable patch');
    expect(updates()).toHaveLength(1);
  });

  it('keeps a ticked task in the open view for 850 ms, then moves it to done', async () => {
    core.reply('projects_list', {
      value: [project('p1', { tasks: [{ id: 't1', title: 'Water', done: false, priority: 'normal', due: null, createdAt: '2026-03-01T00:00:00.000Z', doneAt: null }] })],
    });
    const view = await openPage('p1', 'tasks');
    await click(view.container.querySelector('input[aria-label="Done: Water"]'));
    expect(updates()[0].tasks[0]).toMatchObject({ done: true, doneAt: '2026-03-11T09:30:00.050Z' });
    await advance(800);
    expect(byText(view.container, '.task-title', 'Water')).toBeDefined();
    await advance(100);
    expect(byText(view.container, '.task-title', 'Water')).toBeUndefined();
    expect(view.container.textContent).toContain('All clear');
  });

  it('says when the project is missing', async () => {
    const view = await openPage('gone');
    expect(view.container.textContent).toContain('Project not foundIt may have been deleted.All projects');
  });
});
