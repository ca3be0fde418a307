import { describe, expect, it } from 'vitest';
import type { Audit, Backtest, BacktestDetail, BacktestResults } from './backtestTypes';
import {
  auditTrail,
  effectiveVerdict,
  exclusionAfterDetail,
  exclusionBeforeDetail,
  exclusionSummary,
  defaultRun,
  mapLimited,
  matchesVerdict,
  nextTradeSort,
  notYetAudited,
  orderAudited,
  runBadge,
  sortTrades,
  verdictRules,
  verdictStatement,
  VERDICT_FILTERS,
  type RuleState,
} from './backtestModel';
import { strategyStatus } from './strategyModel';
import type { VerdictRuleName } from '../generated/verdictRules';

export const run = (id: string, fields: Partial<Backtest> = {}): Backtest => ({
  id,
  strategyVersionId: 'STV-0001',
  strategyId: 'STR-0001',
  strategyName: 'Baseline',
  version: 1,
  sessionId: null,
  taskId: null,
  mode: 'validation',
  status: 'done',
  verdict: 'passed',
  verdictReason: null,
  period: { start: '2020-01-01', end: '2024-01-01' },
  headline: null,
  dataVersions: {},
  codeVersion: null,
  costs: {},
  hasResults: true,
  stressOf: null,
  kind: 'passed',
  verdictRule: null,
  createdAt: '2026-01-01T00:00:00Z',
  finishedAt: '2026-01-01T01:00:00Z',
  ...fields,
});

const audit = (kind: Audit['kind'], fields: Partial<Audit> = {}): Audit => ({
  id: `AUD-${kind}`,
  backtestId: 'BT-0001',
  auditorAgent: 'auditor',
  kind,
  automatedVerdict: 'pass',
  automated: [],
  verdict: 'pass',
  findings: [],
  summary: null,
  createdAt: '2026-01-02T00:00:00Z',
  submittedAt: '2026-01-02T01:00:00Z',
  ...fields,
});

// A run the orchestrator has not settled yet: the rules show which one would decide.
const detail = (audits: Audit[], fields: Partial<Backtest> = {}): BacktestDetail => ({
  backtest: run('BT-0001', { verdict: 'pending', kind: 'pending', ...fields }),
  audits,
  report: null,
  plan: {},
});
const threeAudits = (override: Partial<Audit> = {}) => [audit('data_integrity', override), audit('statistical'), audit('execution')];

const results = (stats: Partial<BacktestResults['stats']>, trades = 120, oos = 40): BacktestResults =>
  ({
    segments: { full: { trades, expectancyR: 0.2 }, out_of_sample: { trades: oos } },
    stats: { tStatR: 2, expectancyCi95: [0.05, 0.35], deflatedSharpe: 1.2, nTrials: 4, pbo: 0.1, ...stats },
  }) as unknown as BacktestResults;

describe('verdict rules', () => {
  it('counts an automated fail over the auditor passing it with warnings', () => {
    expect(effectiveVerdict({ automatedVerdict: 'fail', verdict: 'pass_with_warnings' })).toBe('fail');
    const rules = verdictRules(detail(threeAudits({ automatedVerdict: 'fail', verdict: 'pass_with_warnings' })), results({}));
    expect(rules.find((r) => r.decides)?.name).toBe('failed');
  });

  it('lets a stricter auditor tighten the automated verdict, and takes the latest audit of a kind', () => {
    expect(effectiveVerdict({ automatedVerdict: 'pass', verdict: 'invalid' })).toBe('invalid');
    const older = audit('statistical', { verdict: 'fail', submittedAt: '2026-01-01T00:00:00Z' });
    const rules = verdictRules(detail([older, ...threeAudits()]), results({}));
    expect(rules.filter((r) => r.state === 'met').map((r) => r.name)).toEqual(['passed']);
  });

  it('writes a deflated Sharpe just under the bar below it, and a vanishing one as a bound', () => {
    const reason = (deflatedSharpe: number) => verdictRules(detail(threeAudits()), results({ deflatedSharpe })).find((r) => r.name === 'weak_statistics')?.reasons;
    expect([0.94999, 1.49e-50, 0.5].map(reason)).toEqual([['deflated Sharpe 0.9499 < 0.95'], ['deflated Sharpe < 0.0001 < 0.95'], ['deflated Sharpe 0.50 < 0.95']]);
  });

  it('finds the statistics weak when the 95 % interval starts at 0.00', () => {
    const rules = verdictRules(detail(threeAudits()), results({ expectancyCi95: [0, 0.35] }));
    expect(rules.find((r) => r.name === 'weak_statistics')).toMatchObject({ state: 'met', decides: true, reasons: ['the expectancy 95 % CI [0.00, 0.35] R includes 0'] });
  });

  it('lists every weak reason and leaves the first two rules undecided while an audit is missing', () => {
    const rules = verdictRules(detail([audit('data_integrity')]), results({ deflatedSharpe: 0.5 }, 12, 3));
    expect(rules.slice(0, 3).map((r) => r.state)).toEqual(['undecided', 'undecided', 'undecided']);
    expect(rules[2].reasons).toEqual(['only 12 trades (< 30)', 'only 3 out-of-sample trades (< 10)', 'deflated Sharpe 0.50 < 0.95']);
    expect(rules.some((r) => r.decides)).toBe(false);
  });

  it('asks a final holdout for a positive expectancy on the holdout segment', () => {
    const holdout = { ...results({}), segments: { full: { trades: 100, expectancyR: 0.3 }, holdout: { trades: 40, expectancyR: -0.1 }, out_of_sample: { trades: 40 } } } as unknown as BacktestResults;
    const rules = verdictRules(detail(threeAudits(), { mode: 'final_holdout' }), holdout);
    expect(rules.map((r) => [r.name, r.state, r.decides])).toEqual([
      ['invalid', 'not_met', false],
      ['failed', 'not_met', false],
      ['weak_statistics', 'not_met', false],
      ['holdout_passed', 'not_met', false],
      ['holdout_failed', 'met', true],
    ]);
  });

  it('shows no rule below the deciding one as met, recorded or not', () => {
    const weak = results({ deflatedSharpe: 0.4 }, 12);
    const cases: [BacktestDetail, BacktestResults, RuleState[]][] = [
      // Failed with weak statistics too: neither "Inconclusive" nor "Otherwise → Passed" was reached.
      [detail(threeAudits(), { verdict: 'failed', verdictRule: 'failed', verdictReason: 'Failed.' }), weak, ['not_met', 'met', 'not_met', 'not_met', 'not_met']],
      [detail(threeAudits(), { verdict: 'inconclusive', verdictRule: 'weak_statistics' }), weak, ['not_met', 'not_met', 'met', 'not_met', 'not_met']],
      [detail(threeAudits(), { verdict: 'invalid', verdictRule: 'invalid' }), results({}), ['met', 'not_met', 'not_met', 'not_met', 'not_met']],
      // Not settled yet: the first rule met decides in the same way.
      [detail(threeAudits({ verdict: 'fail' })), weak, ['not_met', 'met', 'not_met', 'not_met', 'not_met']],
    ];
    for (const [record, answer, states] of cases) {
      const rules = verdictRules(record, answer);
      expect(rules.map((r) => r.state), record.backtest.verdict).toEqual(states);
      const decider = rules.findIndex((r) => r.decides);
      expect(rules.slice(decider + 1).flatMap((r) => r.reasons ?? [])).toEqual([]);
    }
  });

  it("marks the rule the core recorded with the verdict, with the verdict's reason where the records here do not show it", () => {
    const stress =
      'Inconclusive: the audits passed and the statistical criteria hold, but no cost-stress run (the same plan at costs ×2 or more) was run beside it, so the edge was never shown to survive higher costs.';
    const cases: [Partial<Backtest>, string, string | null][] = [
      // The audits here all pass, yet the orchestrator recorded a failure: the failing rule decided it.
      [{ verdict: 'failed', verdictRule: 'failed', verdictReason: 'Failed: the execution audit failed it.' }, 'failed', 'Failed: the execution audit failed it.'],
      [{ verdict: 'invalid', verdictRule: 'invalid', verdictReason: 'Invalid: look-ahead.' }, 'invalid', 'Invalid: look-ahead.'],
      // Strong statistics, settled Inconclusive by the stress rule: that rule decides, not the weak statistics.
      [{ verdict: 'inconclusive', verdictRule: 'no_cost_stress', verdictReason: stress }, 'no_cost_stress', stress],
      // A research run cannot pass however strong its numbers.
      [{ verdict: 'inconclusive', mode: 'research', verdictRule: 'research_mode', verdictReason: 'Inconclusive: a research-mode run is exploratory.' }, 'research_mode', null],
      [{ verdict: 'passed', verdictRule: 'passed', verdictReason: 'Passed validation.' }, 'passed', null],
      [{ verdict: 'failed', mode: 'final_holdout', verdictRule: 'holdout_failed', verdictReason: 'Failed on the final holdout.' }, 'holdout_failed', 'Failed on the final holdout.'],
    ];
    for (const [fields, decided, reason] of cases) {
      const rules = verdictRules(detail(threeAudits(), fields), results({}));
      expect(rules.filter((r) => r.decides).map((r) => r.name), JSON.stringify(fields)).toEqual([decided]);
      const decider = rules.find((r) => r.decides)!;
      expect(decider.state).toBe('met');
      expect(rules.filter((r) => r.state === 'met').map((r) => r.name)).toEqual([decided]);
      if (reason) expect(decider.reasons).toContain(reason);
      else expect(decider.reasons ?? []).toEqual([]);
    }
  });

  it('says on the dashboard and in the strategy hint what the deciding rule says', () => {
    const settled = (verdictRule: VerdictRuleName, verdict: Backtest['verdict']) => verdictStatement({ verdict, verdictRule });
    expect(settled('no_cost_stress', 'inconclusive')).toMatch(/no cost-stress run was run beside it/);
    expect(settled('no_cost_stress', 'inconclusive')).not.toMatch(/too weak/);
    expect(settled('weak_statistics', 'inconclusive')).toMatch(/too weak to call it an edge/);
    expect(settled('holdout_failed', 'failed')).toMatch(/^Failed on the final holdout/);
    expect(verdictStatement({ verdict: 'pending', verdictRule: null })).toBe('Awaiting its independent audits.');
    const hint = (statusRule: VerdictRuleName | null) => strategyStatus({ status: 'inconclusive', holdoutReady: false, statusRule })[1];
    expect(hint('no_cost_stress')).toMatch(/no cost-stress run beside it/);
    expect(hint('no_cost_stress')).not.toMatch(/too few trades/);
    expect(hint('weak_statistics')).toMatch(/too few trades/);
    expect(hint(null)).toMatch(/too few trades/);
  });

  it('weighs each rule of the core table for the modes the table names, in its order', () => {
    const names = (mode: Backtest['mode']) => verdictRules(detail(threeAudits(), { mode }), results({})).map((r) => r.name);
    expect(names('research')).toEqual(['invalid', 'failed', 'weak_statistics', 'research_mode']);
    expect(names('validation')).toEqual(['invalid', 'failed', 'weak_statistics', 'no_cost_stress', 'passed']);
    expect(names('final_holdout')).toEqual(['invalid', 'failed', 'weak_statistics', 'holdout_passed', 'holdout_failed']);
    // Before a verdict the page cannot know whether a stress run ran beside a validation, so nothing decides yet.
    expect(verdictRules(detail(threeAudits()), results({})).some((r) => r.decides)).toBe(false);
  });
});

describe('run lists and the dashboard', () => {
  it('files every run under the kind the core gave it, in the list filters, the badges and the dashboard alike', () => {
    const cases: [Partial<Backtest>, string, string[], string | null][] = [
      [{ status: 'failed', verdict: 'pending', kind: 'engine_failed' }, 'Engine failed', ['all'], 'engine failed'],
      // A kill or a quit cut it: the engine never failed.
      [{ status: 'failed', verdict: 'pending', kind: 'cut_by_restart' }, 'Cut by restart', ['all'], 'cut by a restart'],
      [{ status: 'failed', verdict: 'pending', kind: 'cut_by_restart', stressOf: 'BT-0001' }, 'Cut by restart', ['all'], 'cut by a restart'],
      // Never reported, so never audited: not waiting for audits anywhere.
      [{ verdict: 'pending', mode: 'research', kind: 'not_reported' }, 'Research · not reported', ['all', 'not_reported'], 'research run not reported'],
      [{ verdict: 'pending', kind: 'pending' }, 'Pending audit', ['all', 'pending'], 'awaiting audits'],
      [{ status: 'running', verdict: 'pending', kind: 'running' }, 'Running', ['all', 'running'], 'running'],
      [{ status: 'queued', verdict: 'pending', kind: 'running' }, 'Queued', ['all', 'running'], 'running'],
      [{ verdict: 'passed', kind: 'cost_stress', stressOf: 'BT-0001' }, 'Cost stress', ['all'], 'cost-stress run'],
      [{ verdict: 'passed', kind: 'passed' }, 'Passed', ['all', 'passed'], null],
    ];
    for (const [fields, badge, filters, group] of cases) {
      const b = run('BT-0002', fields);
      expect(runBadge(b), JSON.stringify(fields)).toBe(badge);
      expect(VERDICT_FILTERS.map(([f]) => f).filter((f) => matchesVerdict(b, f)), JSON.stringify(fields)).toEqual(filters);
      expect(exclusionBeforeDetail(b)?.group ?? null, JSON.stringify(fields)).toBe(group);
    }
    const excluded = [
      exclusionBeforeDetail(run('BT-1', { verdict: 'pending', mode: 'research', kind: 'not_reported' }))!,
      exclusionBeforeDetail(run('BT-2', { verdict: 'pending', mode: 'research', kind: 'not_reported' }))!,
      exclusionBeforeDetail(run('BT-3', { verdict: 'pending', kind: 'pending' }))!,
      exclusionBeforeDetail(run('BT-4', { status: 'failed', verdict: 'pending', kind: 'cut_by_restart' }))!,
    ];
    expect(exclusionSummary(excluded)).toBe(
      '4 backtests are not shown here (2 research runs not reported · 1 awaiting audit · 1 cut by a restart) — the dashboard only shows runs with a complete audit trail.',
    );
    expect(notYetAudited(excluded)).toBe(2);
  });

  it('shows a cost-stress run as what it is: never awaiting audits, never chosen before its main run', () => {
    const main = run('BT-0001', { verdict: 'pending', kind: 'pending', taskId: 'TSK-000001', createdAt: '2026-01-01' });
    const stress = run('BT-0002', { verdict: 'pending', kind: 'cost_stress', taskId: 'TSK-000001', stressOf: 'BT-0001', createdAt: '2026-01-02' });
    expect(exclusionBeforeDetail(stress)).toEqual({
      group: 'cost-stress run',
      reason: "it is the cost-stress run of BT-0001, referenced in that run's report and never audited itself",
    });
    // Newest first, the stress run leads the list; the main run is the one selected.
    expect(defaultRun([stress, main])?.id).toBe('BT-0001');
    expect(defaultRun([stress])?.id).toBe('BT-0002');
  });

  it('excludes a run with three submitted audits but a pending verdict as an incomplete trail', () => {
    const d = detail(threeAudits(), { verdict: 'pending' });
    expect(auditTrail(d)).toEqual({ submitted: 3, complete: false });
    expect(exclusionAfterDetail(d.backtest, d, null)).toEqual({ group: 'incomplete audit trail', reason: 'only 3 of 3 audits were submitted' });
  });

  it('orders audited runs by verdict, passed ones by mode, newest first', () => {
    const runs = [
      run('BT-1', { verdict: 'failed', createdAt: '2026-01-09' }),
      run('BT-2', { verdict: 'passed', mode: 'research', createdAt: '2026-01-08' }),
      run('BT-3', { verdict: 'passed', mode: 'final_holdout', createdAt: '2026-01-01' }),
      run('BT-4', { verdict: 'inconclusive', createdAt: '2026-01-05' }),
      run('BT-5', { verdict: 'passed', mode: 'validation', createdAt: '2026-01-07' }),
      run('BT-6', { verdict: 'invalid', createdAt: '2026-01-10' }),
    ];
    expect(orderAudited(runs).map((r) => r.id)).toEqual(['BT-3', 'BT-5', 'BT-2', 'BT-4', 'BT-1', 'BT-6']);
  });

  it('keeps at most six detail requests in flight', async () => {
    let inFlight = 0;
    let most = 0;
    const waiting: (() => void)[] = [];
    const done = mapLimited(Array.from({ length: 20 }, (_, i) => i), 6, async (i) => {
      inFlight++;
      most = Math.max(most, inFlight);
      await new Promise<void>((resolve) => waiting.push(resolve));
      inFlight--;
      return i * 2;
    });
    while (waiting.length || inFlight) {
      await Promise.resolve();
      waiting.shift()?.();
      await new Promise((r) => setTimeout(r, 0));
    }
    expect(await done).toEqual(Array.from({ length: 20 }, (_, i) => i * 2));
    expect(most).toBe(6);
  });
});

describe('trades table', () => {
  const t = (id: string, r: number | null, netPnl = 0) => ({ id, r, netPnl }) as never;
  it('sorts R descending first, missing values last, ties by id', () => {
    const sort = nextTradeSort({ column: 'entryDate', descending: false }, 'r');
    expect(sort).toEqual({ column: 'r', descending: true });
    const rows = sortTrades([t('T3', 1), t('T1', null), t('T2', 2), t('T0', 1)], sort);
    expect(rows.map((row: { id: string }) => row.id)).toEqual(['T2', 'T0', 'T3', 'T1']);
    const reversed = sortTrades([t('T3', 1), t('T1', null), t('T2', 2)], nextTradeSort(sort, 'r'));
    expect(reversed.map((row: { id: string }) => row.id)).toEqual(['T3', 'T2', 'T1']);
  });
});
