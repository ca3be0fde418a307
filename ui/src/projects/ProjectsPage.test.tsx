import { afterEach, describe, expect, it } from 'vitest';
import { mount, settle, unmountAll } from '../chat/testing/render';
import { resetChatStore } from '../chat/store';
import { resetAppInfo } from '../settings/panelHelpers';
import { installFakeCore, type FakeCore } from '../testing/fakeCore';
import { ProjectsPage } from './ProjectsPage';
import { resetProjects } from './useProjects';
import { sampleProject } from './testing/fixtures';

let core: FakeCore;

async function openWith(tradingProjectNextStart: boolean, projects = [sampleProject('p1', { name: 'Garden' })]) {
  resetProjects();
  resetChatStore();
  resetAppInfo();
  core = installFakeCore({
    commands: {
      projects_list: { value: projects },
      conversations_list: { value: [] },
      app_info: { value: { version: '0.3.0', startHidden: false, tradingProjectNextStart } },
    },
  });
  const view = mount(<ProjectsPage />);
  await settle();
  return view.container;
}

afterEach(() => {
  unmountAll();
  core.uninstall();
  resetAppInfo();
});

describe('the projects page', () => {
  it('says that the Trading project appears on the next start while the start that made the lab has none', async () => {
    const note = 'The Trading project for the research lab appears here the next time Orvo starts.';
    expect((await openWith(true)).textContent).toContain(note);
    unmountAll();
    core.uninstall();
    expect((await openWith(true, [])).textContent).toContain(note);
    unmountAll();
    core.uninstall();
    expect((await openWith(false)).textContent).not.toContain(note);
    unmountAll();
    core.uninstall();
    const lab = sampleProject('lab', { name: 'Trading', kind: 'trading-lab' });
    expect((await openWith(true, [lab])).textContent).not.toContain(note);
  });
});
