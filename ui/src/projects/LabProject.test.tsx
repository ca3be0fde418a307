import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { byText, click, mount, settle, unmountAll } from '../chat/testing/render';
import { resetChatStore } from '../chat/store';
import { installFakeCore, type FakeCore } from '../testing/fakeCore';
import { ProjectPage } from './ProjectPage';
import { sampleProject } from './testing/fixtures';
import { resetProjects } from './useProjects';

// The workspace fails to render until the test mends it.
let broken = true;
vi.mock('../lab/TradingWorkspace', () => ({
  TradingWorkspace: ({ tab, focus }: { tab?: string; focus?: string }) => {
    if (broken) throw new Error('the chart module broke');
    return <div className="lab-stand-in">{`${tab}/${focus}`}</div>;
  },
}));

let core: FakeCore;
beforeEach(() => {
  resetProjects();
  resetChatStore();
  core = installFakeCore({ commands: { projects_list: { value: [sampleProject('lab', { kind: 'trading-lab' })] }, conversations_list: { value: [] } } });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  unmountAll();
  core.uninstall();
});

describe('a trading-lab project', () => {
  it('shows the lab workspace in place of the project tabs, and offers Try again when it fails', async () => {
    const view = mount(<ProjectPage projectId="lab" tab="data" focus="runtime" />);
    await settle(10);
    expect(view.container.textContent).toContain("The Trading workspace couldn't be displayed");
    expect(view.container.textContent).toContain('the chart module broke');
    expect(view.container.querySelector('.project-tabs')).toBeNull();
    broken = false;
    await click(byText(view.container, 'button', 'Try again'));
    await settle(10);
    expect(view.container.querySelector('.lab-stand-in')?.textContent).toBe('data/runtime');
  });
});
