import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import { byText, click, mount, settle, unmountAll } from '../../chat/testing/render';
import { useRouter } from '../../stores/router';
import { installFakeCore, type FakeCore } from '../../testing/fakeCore';
import { clearBacktestCaches } from '../backtestCache';
import type { StrategyVersion } from '../backtestTypes';
import { agent, labEvent, labSnapshot, session } from '../testing/fixtures';
import { backtest, backtestDetail, backtestResults } from '../testing/backtestFixtures';
import { resetLabStore, useLab } from '../useLab';
import { AgentNetwork } from './AgentNetwork';
import { AgentPanel, WORKING_POLL_MS } from './AgentPanel';
import { BacktestingView } from './Backtests';
import { LabDashboard } from './Dashboard';
import { ResearchView } from './Research';
import { StrategiesView } from './Strategies';
import { RUNNING_TASKS_POLL_MS, useRunningTasks } from './useRunningTasks';

// jsdom draws no canvas; the charts themselves are covered in the browser tests.
vi.mock('../charts/EChart', () => ({ EChart: ({ label }: { label: string }) => <div data-chart={label} /> }));

let core: FakeCore | null = null;

beforeEach(() => {
  resetLabStore();
  clearBacktestCaches();
  useRouter.setState({ route: { name: 'project', projectId: 'lab' }, history: [] });
});
afterEach(() => {
  unmountAll();
  core?.uninstall();
  core = null;
  resetLabStore();
  vi.useRealTimers();
});

describe('the dashboard', () => {
  it('asks for at most six run details at a time and shows the passed run', async () => {
    const runs = Array.from({ length: 14 }, (_, i) => backtest(`BT-${String(i + 1).padStart(4, '0')}`, { createdAt: `2026-01-${String(i + 1).padStart(2, '0')}T00:00:00Z` }));
    let inFlight = 0;
    let most = 0;
    const release: (() => void)[] = [];
    core = installFakeCore({
      commands: {
        lab_backtests: { value: runs },
        lab_backtest: (args) =>
          new Promise((resolve) => {
            inFlight++;
            most = Math.max(most, inFlight);
            release.push(() => {
              inFlight--;
              resolve(backtestDetail(runs.find((r) => r.id === args.id)!));
            });
          }),
        lab_backtest_results: (args) => backtestResults(String(args.id), 50, 5),
      },
    });
    const view = mount(<LabDashboard />);
    await settle();
    expect(inFlight).toBe(6);
    while (release.length) {
      await act(async () => release.shift()!());
      await settle(2);
    }
    await settle();
    expect(most).toBe(6);
    expect(core.callsOf('lab_backtest')).toHaveLength(14);
    expect(view.container.querySelector('[data-run="BT-0014"]')).not.toBeNull();
  });
});

describe('backtesting', () => {
  it('names the latest 500 when a focused run is not among them, and lists an engine failure under All only', async () => {
    const runs = Array.from({ length: 500 }, (_, i) =>
      backtest(`BT-${String(i + 2).padStart(4, '0')}`, { createdAt: `2026-01-01T00:00:${String(i % 60).padStart(2, '0')}Z`, hasResults: false }),
    );
    runs[0] = { ...runs[0], status: 'failed', verdict: 'pending', kind: 'engine_failed', createdAt: '2026-02-01T00:00:00Z' };
    core = installFakeCore({ commands: { lab_backtests: { value: runs }, lab_backtest: { value: backtestDetail(runs[0]) } } });
    const view = mount(<BacktestingView focus="BT-0001" />);
    await settle(10);
    expect(view.container.textContent).toContain('latest 500 runs');
    expect(view.container.textContent).toContain(
      "BT-0001 isn't among the latest 500 backtests the lab returned — it may not exist. Showing the newest run that matches the filters instead.",
    );
    expect(view.container.querySelector('.lab-run.selected .lab-id')?.textContent).toBe('BT-0002');
    expect(view.container.querySelector('.lab-run.selected')?.textContent).toContain('Engine failed');
    expect(view.container.textContent).toContain('The engine failed, so there are no results.');
    await click(byText(view.container, 'button', 'Pending audit'));
    expect(view.container.querySelector('[data-lab-focus="BT-0002"]')).toBeNull();
  });
});

describe('runs that wait for nothing', () => {
  it('shows a research run its task did not report as not reported, with no report or auditor to wait for, and a cut run as cut', async () => {
    const unreported = backtest('BT-0003', { mode: 'research', verdict: 'pending', kind: 'not_reported', createdAt: '2026-01-03T00:00:00Z' });
    const cut = backtest('BT-0002', { status: 'failed', verdict: 'pending', kind: 'cut_by_restart', hasResults: false, createdAt: '2026-01-02T00:00:00Z' });
    core = installFakeCore({
      commands: { lab_backtests: { value: [unreported, cut] }, lab_backtest: { value: backtestDetail(unreported, { audits: [], report: null }) } },
    });
    const view = mount(<BacktestingView focus="BT-0003" />);
    await settle(10);
    const text = view.container.textContent ?? '';
    expect(view.container.querySelector('.lab-run.selected')?.textContent).toContain('Research · not reported');
    expect(text).toContain('Its task did not report this research run, so it has no report.');
    expect(text).not.toContain('No report has been submitted for this run yet.');
    expect(view.container.querySelectorAll('.lab-audit')).toHaveLength(3);
    for (const card of view.container.querySelectorAll('.lab-audit')) expect(card.textContent).toContain('Not audited: its task did not report this research run');
    expect(text).not.toContain('Not started');
    const cutRow = view.container.querySelector('[data-lab-focus="BT-0002"]');
    expect(cutRow?.textContent).toContain('Cut by restart');
    expect(cutRow?.textContent).not.toContain('Engine failed');
    await click(byText(view.container, 'button', 'Pending audit'));
    expect(view.container.querySelector('[data-lab-focus="BT-0003"]')).toBeNull();
  });
});

describe('the strategy builder', () => {
  it('reports filters reordered between versions as one change "filters (order)"', async () => {
    const version = (n: number, filters: { id: string }[]): StrategyVersion => ({
      id: `STV-000${n}`, strategyId: 'STR-0001', version: n, spec: { filters }, specHash: `hash${n}0000000`, provenance: [], hypotheses: [],
      changeNote: '', createdBy: 'cqro', createdAt: `2026-01-0${n}T00:00:00Z`, frozen: false,
    });
    const strategy = { id: 'STR-0001', name: 'S&D baseline', createdBy: 'cqro', status: 'research_candidate', currentVersionId: 'STV-0002', currentVersion: 2, holdoutReady: false, bestBacktestId: null, createdAt: '2026-01-01T00:00:00Z', updatedAt: '2026-01-02T00:00:00Z' };
    core = installFakeCore({
      commands: {
        lab_strategies: { value: [strategy] },
        lab_strategy: { value: { strategy, versions: [version(1, [{ id: 'trend' }, { id: 'volume' }]), version(2, [{ id: 'volume' }, { id: 'trend' }])], backtests: [] } },
      },
    });
    const view = mount(<StrategiesView />);
    await settle(10);
    expect(view.container.textContent).toContain('1 change vs v1');
    expect(Array.from(view.container.querySelectorAll('.lab-changes code')).map((c) => c.textContent)).toEqual(['filters (order)']);
  });
});

describe('a strategy version focus', () => {
  const strategy = (id: string, current: string) => ({
    id, name: id, createdBy: 'cqro', status: 'research_candidate', currentVersionId: current, currentVersion: 2, holdoutReady: false,
    bestBacktestId: null, createdAt: '2026-01-01T00:00:00Z', updatedAt: `2026-01-0${id.slice(-1)}T00:00:00Z`,
  });
  const version = (id: string, n: number): StrategyVersion => ({
    id, strategyId: 'x', version: n, spec: {}, specHash: 'h000000000', provenance: [], hypotheses: [], changeNote: '', createdBy: 'cqro', createdAt: '2026-01-01T00:00:00Z', frozen: false,
  });

  it('searches the strategies in turn, skipping one that fails, and shows the older version it found', async () => {
    const a = strategy('STR-0002', 'STV-0020');
    const b = strategy('STR-0001', 'STV-0010');
    core = installFakeCore({
      commands: {
        lab_strategies: { value: [a, b] },
        lab_strategy: (args) => {
          if (args.id === 'STR-0002') return Promise.reject({ code: 'lab_db', message: 'locked' });
          return { strategy: b, versions: [version('STV-0009', 1), version('STV-0010', 2)], backtests: [] };
        },
      },
    });
    const view = mount(<StrategiesView focus="STV-0009" />);
    await settle(15);
    expect(view.container.textContent).toContain('Showing v1; the current version is v2.');
    expect(view.container.querySelector('.lab-row.selected .lab-id')?.textContent).toBe('STR-0001');
  });

  it('says a version no strategy holds was not found', async () => {
    const a = strategy('STR-0001', 'STV-0010');
    core = installFakeCore({
      commands: { lab_strategies: { value: [a] }, lab_strategy: { value: { strategy: a, versions: [version('STV-0010', 2)], backtests: [] } } },
    });
    const view = mount(<StrategiesView focus="STV-0404" />);
    await settle(15);
    expect(view.container.textContent).toContain("STV-0404 was not found among the lab's strategies.");
  });
});

describe('the knowledge base', () => {
  it('shows a body with raw HTML, a remote image and a file: link without fetching or opening anything', async () => {
    const body = '# Finding\n\n<img src="https://tracker.example/pixel.png"> <b>bold?</b>\n\n![chart](https://tracker.example/chart.png)\n\n[the file](file:///etc/passwd)';
    core = installFakeCore({
      commands: {
        lab_kb: { value: [{ id: 'KB-0001', kind: 'discovery', title: 'Zones hold', body, agentId: 'cqro', createdAt: '2026-01-01T00:00:00Z', refs: null }] },
      },
    });
    useLab.setState({ snapshot: labSnapshot() });
    const view = mount(<ResearchView focus="KB-0001" />);
    await settle(10);
    const entry = view.container.querySelector('[data-kb="KB-0001"]')!;
    expect(entry.querySelector('img, b, iframe, script')).toBeNull();
    expect(entry.textContent).toContain('<img src="https://tracker.example/pixel.png">');
    expect(entry.textContent).toContain('[chart]');
    const link = byText(entry, 'a', 'the file')!;
    expect(link.getAttribute('href')).toBeNull();
    await click(link);
    expect(core.calls.filter((c) => c.cmd === 'system_open' || c.cmd.startsWith('plugin:opener'))).toEqual([]);
  });
});

describe('the agent network', () => {
  it('draws a critic of B with B reporting to it as two roots and a self-critic under its manager', async () => {
    const agents = [
      agent({ id: 'a', code: 'A01', name: 'Alpha', criticOf: 'b' }),
      agent({ id: 'b', code: 'A02', name: 'Beta', reportsTo: 'a' }),
      agent({ id: 'chief', code: 'A00', name: 'Chief' }),
      agent({ id: 'self', code: 'A03', name: 'Selfie', criticOf: 'self', reportsTo: 'chief' }),
    ];
    core = installFakeCore({ commands: { lab_snapshot: { value: labSnapshot({ agents }) }, lab_events: { value: [] }, lab_tasks: { value: [] } } });
    const view = mount(<AgentNetwork />);
    await settle();
    // Depth runs left to right: the roots stand in the first column.
    const depth = (id: string) => (view.container.querySelector(`[data-agent="${id}"]`) as HTMLElement).style.left;
    expect([depth('a'), depth('b'), depth('chief')]).toEqual(['0px', '0px', '0px']);
    expect(depth('self')).not.toBe('0px');
  });
});

describe('the agent inspector', () => {
  it('polls every 15 s while its agent works and stops once it is idle', async () => {
    vi.useFakeTimers();
    const working = agent({ id: 'analyst', status: 'researching' });
    core = installFakeCore({
      commands: { lab_agent_detail: { value: { agent: working, tasks: [], outputs: [], hypotheses: [], reviews: [], sourcesUsed: [], events: [], systemPrompt: 'You research.' } } },
    });
    useLab.setState({ agents: [working] });
    mount(<AgentPanel agentId="analyst" onClose={() => {}} />);
    await act(async () => vi.advanceTimersByTime(WORKING_POLL_MS * 2 + 100));
    expect(core.callsOf('lab_agent_detail')).toHaveLength(3);
    act(() => useLab.setState({ agents: [{ ...working, status: 'idle' }] }));
    await act(async () => vi.advanceTimersByTime(600));
    // The status change itself reloads once, 500 ms later; then no more polling.
    expect(core.callsOf('lab_agent_detail')).toHaveLength(4);
    await act(async () => vi.advanceTimersByTime(WORKING_POLL_MS * 3));
    expect(core.callsOf('lab_agent_detail')).toHaveLength(4);
  });
});

describe('the agent inspector shows', () => {
  const task = {
    id: 'TSK-0001', kind: 'research', title: 'Study gaps', status: 'running', agentId: 'analyst', createdBy: 'cqro', instructions: 'Look at gaps.',
    summary: null, error: null, outcome: null, attempts: 1, toolCalls: 3, inputTokens: 0, outputTokens: 0, cycle: 1, priority: 0,
    createdAt: '2026-06-01T09:00:00Z', startedAt: '2026-06-01T09:00:00Z', finishedAt: null, refs: {}, sessionId: null, parentId: null, costUsd: null,
  };
  const working = agent({ id: 'analyst', status: 'researching', currentTaskId: 'TSK-0001', profiles: ['critic'] });
  const detailEvents = [
    ...Array.from({ length: 7 }, (_, i) => labEvent(i + 1, { agentId: 'analyst', taskId: 'TSK-0001', kind: 'tool_call', title: `step ${i + 1}` })),
    labEvent(8, { agentId: 'analyst', taskId: 'TSK-0000', title: 'other task' }),
  ];
  const review = { id: 'REV-0001', reviewerAgent: 'analyst', verdict: 'needs_revision', round: 1, hypothesisId: 'HYP-0001', createdAt: '2026-06-01T09:00:00Z', summary: '', independentChecks: [] };

  function open(lab_events: { value: unknown } | { error: unknown }) {
    core = installFakeCore({
      commands: {
        lab_agent_detail: { value: { agent: working, tasks: [task], outputs: [], hypotheses: [], reviews: [review], sourcesUsed: [], events: detailEvents, systemPrompt: '' } },
        lab_events,
      },
    });
    useLab.setState({ agents: [working], events: [labEvent(9, { agentId: 'analyst', taskId: 'TSK-0001', title: 'step 9' }), labEvent(10, { agentId: 'someone', title: 'not hers' })] });
    return mount(<AgentPanel agentId="analyst" onClose={() => {}} />);
  }
  const tab = (view: ReturnType<typeof mount>, prefix: string) =>
    Array.from(view.container.querySelectorAll<HTMLElement>('[role="tab"]')).find((el) => el.textContent?.startsWith(prefix));

  it('the five latest logged steps of the current task, and a log count of the merged log', async () => {
    const view = open({ value: [] });
    await settle();
    const steps = Array.from(view.container.querySelectorAll('[aria-label="Latest steps"] li')).map((li) => li.textContent);
    expect(steps.map((t) => t?.replace(/^.*(step \d+)$/, '$1'))).toEqual(['step 9', 'step 7', 'step 6', 'step 5', 'step 4']);
    expect(tab(view, 'Log')?.textContent).toBe('Log 9');
  });

  it("a review verdict's label and a failed older page as a message", async () => {
    const view = open({ error: 'the lab is not running' });
    await settle();
    await click(tab(view, 'Outputs'));
    expect(view.container.textContent).toContain('round 1 · Needs revision');
    expect(view.container.textContent).not.toContain('needs_revision');
    await click(tab(view, 'Log'));
    await click(byText(view.container, 'button', 'Load older events'));
    await settle();
    expect(view.container.textContent).toContain("Couldn't load older events: the lab is not running");
    expect(core!.callsOf('lab_events')[0].args).toEqual({ query: { agentId: 'analyst', beforeId: 1, limit: 100 } });
  });
});

describe('running tasks', () => {
  function Probe() {
    useRunningTasks();
    return null;
  }

  it('are asked for again every 30 s only while a session is active', async () => {
    vi.useFakeTimers();
    core = installFakeCore({ commands: { lab_tasks: { value: [] } } });
    useLab.setState({ activeSession: session({ status: 'running' }) });
    const view = mount(<Probe />);
    await act(async () => vi.advanceTimersByTime(200));
    expect(core.callsOf('lab_tasks')).toHaveLength(1);
    expect(core.callsOf('lab_tasks')[0].args).toEqual({ query: { status: 'running', limit: 100 } });
    await act(async () => vi.advanceTimersByTime(RUNNING_TASKS_POLL_MS * 2));
    expect(core.callsOf('lab_tasks')).toHaveLength(3);
    view.unmount();

    useLab.setState({ activeSession: null });
    const calls = core.callsOf('lab_tasks').length;
    mount(<Probe />);
    await act(async () => vi.advanceTimersByTime(RUNNING_TASKS_POLL_MS * 3));
    expect(core.callsOf('lab_tasks')).toHaveLength(calls + 1);
  });
});
