import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { byText, click, mount, settle, unmountAll } from '../../chat/testing/render';
import { sampleProject } from '../../projects/testing/fixtures';
import { useRouter } from '../../stores/router';
import { installFakeCore, type FakeCore } from '../../testing/fakeCore';
import { agent, labSnapshot, mission, session, setupItems } from '../testing/fixtures';
import { TradingWorkspace } from '../TradingWorkspace';
import { resetLabStore } from '../useLab';
import { strategyStatus } from '../strategyModel';
import { edgeHeadline, firstLine, shownMission } from './Overview';

const project = sampleProject('lab', { name: 'Trading', kind: 'trading-lab' });
let core: FakeCore;

beforeEach(() => {
  resetLabStore();
  useRouter.setState({ route: { name: 'project', projectId: 'lab' }, history: [] });
  core = installFakeCore({ commands: { lab_events: { value: [] }, lab_strategies: { value: [] } } });
});
afterEach(() => {
  unmountAll();
  core.uninstall();
  resetLabStore();
});

async function open(snapshot = labSnapshot()) {
  core.reply('lab_snapshot', { value: snapshot });
  const view = mount(<TradingWorkspace project={project} />);
  await settle();
  return view.container;
}

describe('the lab overview', () => {
  it('puts open required set-up first, with its seven rows and their actions, and the rest last once done', async () => {
    const page = await open();
    const rows = [...page.querySelectorAll('.lab-setup-item')];
    expect(rows).toHaveLength(7);
    expect(page.textContent).toContain('0 of 7 done — finish the required steps before the first session.');
    expect(page.querySelector('.lab-overview')?.firstElementChild?.classList.contains('lab-setup')).toBe(true);
    await click(byText(rows[1] as HTMLElement, 'button', 'Open Data Sources'));
    expect(useRouter.getState().route).toEqual({ name: 'project', projectId: 'lab', tab: 'data', focus: 'massive_rest' });
    unmountAll();
    resetLabStore();
    const later = await open(labSnapshot({ setup: setupItems(['runtime', 'massive_key', 'price_sync']) }));
    expect(later.textContent).toContain('3 of 7 done — the rest is optional.');
    expect(later.querySelector('.lab-overview')?.lastElementChild?.classList.contains('lab-setup')).toBe(true);
  });

  it('counts each kind of run under the label its badge has in the run list', async () => {
    const backtests = { failed: 1, engine_failed: 1, cut_by_restart: 2, pending: 2, not_reported: 3, cost_stress: 1 };
    const page = await open(labSnapshot({ counts: { hypotheses: {}, strategies: {}, backtests, experiments: 0, kb: 0, trials: 0 } }));
    const card = [...page.querySelectorAll<HTMLElement>('.lab-card')].find((c) => c.textContent?.includes('Validated edge?'))!;
    const rows = [...card.querySelectorAll('.lab-row')].map((r) => [...r.children].map((c) => c.textContent).join(' '));
    expect(rows.filter((r) => /Pending|reported|Cost stress|restart|Engine failed|Failed/.test(r))).toEqual([
      'Pending audit 2',
      'Research · not reported 3',
      'Cost stress 1',
      'Cut by restart 2',
      'Engine failed 1',
      'Failed 1',
    ]);
  });

  it('shows the mission with its holdout and objectives, what runs now, and the counts', async () => {
    const live = session({ status: 'running', phase: 'cycle 3: critics review', cycle: 3 });
    const page = await open(
      labSnapshot({
        activeSession: live,
        missions: [mission({ id: 'selftest', name: 'Self-test' }), mission({ holdoutStart: '2025-01-02' })],
        agents: [agent({ status: 'researching', currentTaskTitle: 'Map SPY zones', name: 'Zone analyst', id: 'za', code: 'A02' }), agent({ enabled: false, id: 'off', name: 'Off' })],
        counts: { hypotheses: { proposed: 2, rejected: 1 }, strategies: {}, backtests: { passed: 1 }, experiments: 4, kb: 7, trials: 5 },
      }),
    );
    expect(page.textContent).toContain('Final holdout from 2025-01-02 — kept out of research and validation');
    expect(page.textContent).toContain('3 ordered objectives');
    expect(page.textContent).toContain('Cycle 3: critics review');
    expect(page.textContent).not.toContain(' · cycle 3');
    expect(page.textContent).toContain('Map SPY zones');
    expect(page.textContent).toContain('1 working · 1 enabled · 1 turned off');
    expect(page.textContent).toContain('3 hypotheses — negative results are kept, never deleted');
    expect(page.textContent).toContain('5 variants tested so far — every variant counts toward multiple-testing correction.');
    expect(page.textContent).toContain('None built yet');
    expect([...page.querySelectorAll('.lab-tile')].map((t) => t.textContent)).toEqual(['3Hypotheses', '4Experiments', '0Strategies', '1Backtests', '7Knowledge base']);
  });

  it('says what is missing instead of filling it', async () => {
    const page = await open(labSnapshot({ missions: [], agents: [] }));
    expect(page.textContent).toContain("No research mission is installed — the lab's mission files are missing.");
    expect(page.textContent).toContain('Not researching — no session is running. The lab works only during sessions you start.');
    expect(page.textContent).toContain("No agents are configured — the lab's agent definitions weren't found.");
    expect(page.textContent).toContain('No strategy has passed validation yet');
  });

  it('calls a strategy that passed its validation backtest holdout-ready, the same in the headline, its status and the list', async () => {
    const counts = { research_candidate: 2, inconclusive: 1 };
    expect(edgeHeadline(counts, 1).headline).toBe('1 strategy passed validation and is holdout-ready');
    expect(edgeHeadline(counts, 2).headline).toBe('2 strategies passed validation and are holdout-ready');
    expect(edgeHeadline({ passed_historical_validation: 1 }, 1).headline).toBe('1 strategy passed historical validation');
    expect(edgeHeadline(counts, 0).headline).toBe('No strategy has passed validation yet');
    // Until the list says which candidates are ready, the headline claims neither.
    expect(edgeHeadline(counts, null)).toBeNull();
    expect(edgeHeadline({ inconclusive: 1 }, null)?.headline).toBe('No strategy has passed validation yet');
    const candidate = { status: 'research_candidate', holdoutReady: true };
    expect(strategyStatus(candidate)[0]).toBe('Research candidate · holdout-ready');
    expect(strategyStatus({ ...candidate, holdoutReady: false })[0]).toBe('Research candidate');
    expect(strategyStatus({ status: 'failed_validation', holdoutReady: true })[0]).toBe('Failed validation');

    core.reply('lab_strategies', {
      value: [{ id: 'STR-0001', name: 'Planted momentum', status: 'research_candidate', currentVersion: 1, currentVersionId: 'STV-0001', holdoutReady: true, bestBacktestId: 'BT-0001', createdBy: 'cqro', createdAt: '2026-06-01T00:00:00Z', updatedAt: '2026-06-01T00:00:00Z' }],
    });
    const page = await open(labSnapshot({ counts: { hypotheses: {}, strategies: { research_candidate: 1 }, backtests: { passed: 1 }, experiments: 0, kb: 0, trials: 9 } }));
    expect(page.querySelector('.lab-edge-headline')?.textContent).toBe('1 strategy passed validation and is holdout-ready');
    expect(page.textContent).toContain('Planted momentumResearch candidate · holdout-ready');
  });

  it('picks the shown mission, headline and discovery text by their rules', () => {
    const missions = [mission({ id: 'selftest-a' }), mission({ id: 'm1' }), mission({ id: 'm2' })];
    expect(shownMission(labSnapshot({ missions }))?.id).toBe('m1');
    expect(shownMission(labSnapshot({ missions, recentSessions: [session({ missionId: 'selftest-a' }), session({ missionId: 'm2' })] }))?.id).toBe('m2');
    expect(shownMission(labSnapshot({ missions, activeSession: session({ missionId: 'selftest-a' }) }))?.id).toBe('selftest-a');
    expect(edgeHeadline({ passed_historical_validation: 1 }).headline).toBe('1 strategy passed historical validation');
    expect(edgeHeadline({ passed_historical_validation: 3, forward_validated: 2 }).headline).toBe('2 strategies are forward validated');
    expect(firstLine('\n\n## Gap fill edge\nmore')).toBe('Gap fill edge');
  });
});
