import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { byText, click, mount, press, settle, unmountAll } from '../chat/testing/render';
import { sampleProject } from '../projects/testing/fixtures';
import { useRouter } from '../stores/router';
import { installFakeCore, type FakeCore } from '../testing/fakeCore';
import { labSnapshot, runtimeStatus } from './testing/fixtures';
import { runtimeBannerText, TradingWorkspace } from './TradingWorkspace';
import { resetLabStore } from './useLab';

const project = sampleProject('lab', { name: '', kind: 'trading-lab' });
let core: FakeCore | null;

beforeEach(() => {
  resetLabStore();
  core = installFakeCore({ commands: { lab_snapshot: { value: labSnapshot() }, lab_events: { value: [] }, lab_strategies: { value: [] } } });
  useRouter.setState({ route: { name: 'project', projectId: 'lab' }, history: [] });
});
afterEach(() => {
  unmountAll();
  core?.uninstall();
  resetLabStore();
});

const selectedTab = (root: ParentNode) => root.querySelector('[role="tab"][aria-selected="true"]')?.textContent;

describe('the lab workspace frame', () => {
  it('shows the Overview for an unknown tab, moves with the arrow keys and heads with "Trading" for an empty name', async () => {
    const view = mount(<TradingWorkspace project={project} tab="nonsense" />);
    await settle();
    expect(selectedTab(view.container)).toBe('Overview');
    expect(view.container.querySelector('.lab-title')?.textContent).toBe('Trading');
    await press(view.container.querySelector('[role="tab"][aria-selected="true"]')!, 'ArrowLeft');
    expect(useRouter.getState().route).toEqual({ name: 'project', projectId: 'lab', tab: 'data' });
    await press(view.container.querySelector('[role="tab"][aria-selected="true"]')!, 'End');
    expect(useRouter.getState().route).toMatchObject({ tab: 'data' });
  });

  it('puts the runtime banner over every section but Data Sources, with its way to the runtime card', async () => {
    core!.reply('lab_snapshot', { value: labSnapshot({ runtime: runtimeStatus({ state: 'error', detail: 'uv failed' }) }) });
    const view = mount(<TradingWorkspace project={project} tab="sessions" />);
    await settle();
    expect(view.container.textContent).toContain('The research runtime reported a problem: uv failed');
    await click(byText(view.container, 'button', 'Open Data Sources'));
    expect(useRouter.getState().route).toEqual({ name: 'project', projectId: 'lab', tab: 'data', focus: 'runtime' });
    view.rerender(<TradingWorkspace project={project} tab="data" focus="runtime" />);
    expect(view.container.textContent).not.toContain('reported a problem');
  });

  it('a failed set-up is one line in the banner that leads with its cause and offers the set-up again', async () => {
    const pip = 'WARNING: Retrying (Retry(total=4)) after connection broken\n'.repeat(30);
    const detail = `The last set-up failed: Installing packages failed (exit code 1): no package index could be reached (Temporary failure in name resolution) — check the network connection, then set up again\n\n${pip}`;
    core!.reply('lab_snapshot', { value: labSnapshot({ runtime: runtimeStatus({ state: 'error', detail }) }) });
    core!.reply('lab_runtime_setup', { value: runtimeStatus({ state: 'ready', detail: 'Python 3.12' }) });
    const view = mount(<TradingWorkspace project={project} tab="overview" />);
    await settle();
    const banner = view.container.querySelector('.lab-banner')!;
    expect(banner.querySelector('span')?.textContent).toBe(
      'The research runtime reported a problem: no package index could be reached (Temporary failure in name resolution) — check the network connection, then set up again',
    );
    expect([...banner.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Try setup again', 'Open Data Sources']);
    await click(byText(view.container, 'button', 'Try setup again'));
    await settle();
    expect(core!.callsOf('lab_runtime_setup')).toHaveLength(1);
    expect(view.container.querySelector('.lab-banner')).toBeNull();
    view.unmount();
  });

  it.each([
    ['pip install failed (exit code 1): ERROR: No matching distribution found for numpy==9.9', 'ERROR: No matching distribution found for numpy==9.9'],
    ['uv venv failed (no exit code): it printed nothing', 'it printed nothing'],
    ['Neither uv nor Python 3.11+ was found.', 'Neither uv nor Python 3.11+ was found.'],
    ['pip install failed (exit code 1): ', 'pip install failed (exit code 1):'],
    ['The last set-up failed: The set-up stopped before its packages were installed.', 'The set-up stopped before its packages were installed.'],
  ])('the banner reads %j as %j', (detail, cause) => {
    expect(runtimeBannerText(runtimeStatus({ state: 'error', detail }))).toBe(`The research runtime reported a problem: ${cause}`);
  });

  it('"Set up" on a runtime not set up sets it up', async () => {

    resetLabStore();
    core!.reply('lab_snapshot', { value: labSnapshot({ runtime: runtimeStatus({ state: 'missing', detail: 'not set up yet' }) }) });
    core!.reply('lab_runtime_setup', { value: runtimeStatus({ state: 'ready', detail: 'Python 3.11' }) });
    const again = mount(<TradingWorkspace project={project} tab="overview" />);
    await settle();
    await click(byText(again.container, 'button', 'Set up'));
    await settle();
    expect(core!.callsOf('lab_runtime_setup')).toHaveLength(1);
    expect(useRouter.getState().route).not.toHaveProperty('focus');
    expect(again.container.querySelector('.lab-banner')).toBeNull();
  });

  it('shows the error state with "Try again" when the lab does not answer', async () => {
    core!.reply('lab_snapshot', [{ error: { code: 'not_ready', message: 'The lab is still starting.' } }, { value: labSnapshot() }]);
    const view = mount(<TradingWorkspace project={project} />);
    await settle();
    expect(view.container.textContent).toContain("Couldn't reach the research lab");
    expect(view.container.textContent).toContain('The lab is still starting.');
    await click(byText(view.container, 'button', 'Try again'));
    await settle();
    expect(view.container.textContent).not.toContain("Couldn't reach the research lab");
  });

  it('outside the desktop app shows the no-backend notice and no session controls', async () => {
    core!.uninstall();
    core = null;
    const view = mount(<TradingWorkspace project={project} />);
    await settle();
    expect(view.container.textContent).toContain('The research lab runs in the Orvo desktop app');
    expect(byText(view.container, 'button', 'Start session')).toBeUndefined();
  });
});
