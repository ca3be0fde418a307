// What the backtest views decide from the records: labels, the audit trail and the rule behind a
// verdict, which runs the dashboard may show, the run filters, the trades table's order and the
// bounded fan-out of detail requests.
import type {
  Audit,
  AuditKind,
  AuditVerdict,
  Backtest,
  BacktestDetail,
  BacktestMode,
  BacktestResults,
  MetricSet,
  RunKind,
  SegmentName,
  TradeRow,
} from './backtestTypes';
import { DASH, humanize } from './format';
import { probability } from './reportFormat';
import { VERDICT_RULES } from '../generated/verdictRules';

export const VERDICT_LABELS: Record<string, string> = {
  pending: 'Pending audit',
  passed: 'Passed',
  failed: 'Failed',
  invalid: 'Invalid',
  inconclusive: 'Inconclusive',
};

export const MODE_LABELS: Record<BacktestMode, string> = {
  research: 'Research',
  validation: 'Validation',
  final_holdout: 'Final holdout',
};

export const AUDIT_KINDS: AuditKind[] = ['data_integrity', 'statistical', 'execution'];

export const AUDIT_KIND_LABELS: Record<AuditKind, string> = {
  data_integrity: 'Data integrity & look-ahead',
  statistical: 'Statistical validation',
  execution: 'Execution & reality',
};

export const AUDIT_VERDICT_LABELS: Record<AuditVerdict, string> = {
  pass: 'Pass',
  pass_with_warnings: 'Pass with warnings',
  fail: 'Fail',
  invalid: 'Invalid',
};

export const SEGMENT_ORDER: SegmentName[] = ['in_sample', 'validation', 'out_of_sample', 'walk_forward', 'holdout', 'forward', 'full'];

export const EXIT_REASONS: Record<string, [string, string]> = {
  stop: ['Stop-loss', 'The stop was hit inside the bar and filled at the stop price minus slippage.'],
  gap_stop: ['Stop (gap)', 'The bar opened beyond the stop, so it filled at the open — worse than the stop — minus slippage.'],
  target: ['Target', 'The target was reached and filled at the target price (or at the open when the bar gapped through it).'],
  time: ['Time stop', "The holding limit was reached at a close; the position was closed at the next session's open."],
  invalidation: ['Zone invalidated', 'The zone was invalidated (a close beyond its distal line) and the strategy exits on invalidation.'],
  end_of_data: ['End of data', 'The test data ended while the trade was still open, so it was closed at the last available price.'],
  gap_through_entry: [
    'Gap through stop at entry',
    'The entry bar opened beyond the stop: the order filled at the open and exited immediately at the open, paying costs both ways.',
  ],
};

export const labelOf = (table: Record<string, string>, value: string | null | undefined): string =>
  value ? (Object.hasOwn(table, value) ? table[value] : humanize(value)) : DASH;

const STRICTNESS: Record<AuditVerdict, number> = { pass: 0, pass_with_warnings: 1, fail: 2, invalid: 3 };

/** The stricter of the automated checks' verdict and the auditor's own; null while neither exists. */
export function effectiveVerdict(audit: Pick<Audit, 'automatedVerdict' | 'verdict'>): AuditVerdict | null {
  const { automatedVerdict: auto, verdict: own } = audit;
  if (!auto) return own ?? null;
  if (!own) return auto;
  return STRICTNESS[own] >= STRICTNESS[auto] ? own : auto;
}

/** The auditor was more lenient than its automated checks, so the automated verdict stands. */
export function automatedOverrules(audit: Pick<Audit, 'automatedVerdict' | 'verdict'>): boolean {
  return Boolean(audit.automatedVerdict && audit.verdict && STRICTNESS[audit.verdict] < STRICTNESS[audit.automatedVerdict]);
}

const auditTime = (audit: Audit) => audit.submittedAt ?? audit.createdAt ?? '';

/** The latest audit of each kind (by submission, else creation time). */
export function latestAudits(audits: Audit[]): Partial<Record<AuditKind, Audit>> {
  const latest: Partial<Record<AuditKind, Audit>> = {};
  for (const audit of audits) {
    const held = latest[audit.kind];
    if (!held || auditTime(audit) >= auditTime(held)) latest[audit.kind] = audit;
  }
  return latest;
}

/** How many of the three kinds have a submitted verdict, and whether the trail is complete. */
export function auditTrail(detail: Pick<BacktestDetail, 'audits' | 'backtest'>): { submitted: number; complete: boolean } {
  const latest = latestAudits(detail.audits);
  const submitted = AUDIT_KINDS.filter((kind) => latest[kind]?.submittedAt && latest[kind]?.verdict).length;
  return { submitted, complete: submitted === 3 && detail.backtest.verdict !== 'pending' };
}

/** The segment the headline numbers come from. */
export function headlineSegment(mode: BacktestMode, results: Pick<BacktestResults, 'segments'> | null): SegmentName {
  return mode === 'final_holdout' && results?.segments.holdout ? 'holdout' : 'full';
}

const SEGMENT_OF_MODE: Record<BacktestMode, SegmentName> = { research: 'full', validation: 'validation', final_holdout: 'holdout' };

/**
 * The segment a run's stored headline describes: the one whose metrics it holds, else the mode's own
 * (validation for a validation run, holdout for a final holdout), else the full period.
 */
export function segmentOfHeadline(run: Pick<Backtest, 'mode' | 'headline'>, results: Pick<BacktestResults, 'segments'> | null): SegmentName {
  const expected = SEGMENT_OF_MODE[run.mode] ?? 'full';
  if (!results) return expected;
  const { headline } = run;
  if (headline) {
    const same = (m: MetricSet | undefined) => m !== undefined && m.trades === headline.trades && m.netReturn === headline.netReturn;
    const match = [expected, ...SEGMENT_ORDER].find((s) => same(results.segments[s]));
    if (match) return match;
  }
  return results.segments[expected] ? expected : 'full';
}

/** The first and last day of a segment: the run's period for the full one, else its days on the equity curve. */
export function segmentPeriod(results: Pick<BacktestResults, 'equity' | 'period'>, segment: SegmentName): { start: string; end: string } | null {
  if (segment === 'full') return results.period.start && results.period.end ? { start: results.period.start, end: results.period.end } : null;
  const days = results.equity.filter((p) => p.segment === segment);
  return days.length ? { start: days[0].date, end: days[days.length - 1].date } : null;
}

export interface CurveMetrics {
  netReturn: number | null;
  cagr: number | null;
  sharpe: number | null;
  maxDrawdown: number | null;
}

/** Net return, CAGR (a year of sessions or more), Sharpe (60 days or more) and max drawdown of a daily value series that starts from `start`. */
export function curveMetrics(values: number[], start: number): CurveMetrics {
  if (values.length === 0 || !(start > 0)) return { netReturn: null, cagr: null, sharpe: null, maxDrawdown: null };
  const returns = values.map((v, i) => v / (i === 0 ? start : values[i - 1]) - 1);
  const net = values[values.length - 1] / start - 1;
  const mean = returns.reduce((a, b) => a + b, 0) / returns.length;
  const variance = returns.length > 1 ? returns.reduce((a, r) => a + (r - mean) ** 2, 0) / (returns.length - 1) : 0;
  let peak = start;
  let maxDrawdown = 0;
  for (const v of values) {
    peak = Math.max(peak, v);
    maxDrawdown = Math.min(maxDrawdown, v / peak - 1);
  }
  const finiteOrNull = (x: number) => (Number.isFinite(x) ? x : null);
  // Returns that do not vary (their spread only rounding noise) have no Sharpe: divided by that noise it would
  // read as an absurd number.
  const deviation = Math.sqrt(variance);
  return {
    netReturn: finiteOrNull(net),
    cagr: values.length >= 252 && net > -1 ? finiteOrNull((1 + net) ** (252 / values.length) - 1) : null,
    sharpe: values.length >= 60 && deviation > 1e-9 ? finiteOrNull((mean / deviation) * Math.sqrt(252)) : null,
    maxDrawdown: finiteOrNull(maxDrawdown),
  };
}

export interface BenchmarkRow extends CurveMetrics {
  label: string;
  kind: 'strategy' | 'benchmark' | 'relative';
}

export interface BenchmarkComparison {
  /** The segment compared over, or null when only the whole run's rows of the results file are known. */
  segment: SegmentName | null;
  period: { start: string; end: string } | null;
  rows: BenchmarkRow[];
}

const EXCESS = 'excess over ';

/**
 * The strategy, its benchmark and the strategy relative to it over one segment, from the daily values of the
 * equity curve; without daily benchmark values, the results file's rows for the whole run, each named for what it is.
 */
export function benchmarkComparison(results: Pick<BacktestResults, 'equity' | 'benchmark' | 'period'>, segment: SegmentName): BenchmarkComparison | null {
  if (results.benchmark.length === 0) return null;
  const named = results.benchmark.find((b) => !b.name.startsWith(EXCESS))?.name ?? 'the benchmark';
  const all = results.equity;
  const first = segment === 'full' ? 0 : all.findIndex((p) => p.segment === segment);
  const days = segment === 'full' ? all : all.filter((p) => p.segment === segment);
  const usable = days.length > 0 && days.every((p) => typeof p.benchmark === 'number' && Number.isFinite(p.benchmark) && p.benchmark > 0 && p.equity > 0);
  if (usable) {
    // Each series starts from its value on the day before the segment, so the segment's first day counts.
    const before = first > 0 ? all[first - 1] : null;
    const hasBefore = before !== null && typeof before.benchmark === 'number' && before.benchmark > 0 && before.equity > 0;
    const strategy = days.map((p) => p.equity);
    const bench = days.map((p) => p.benchmark as number);
    const relative = days.map((p) => p.equity / (p.benchmark as number));
    const start = (series: number[], prior: number | null) => (prior !== null ? prior : series[0]);
    return {
      segment,
      period: { start: days[0].date.slice(0, 10), end: days[days.length - 1].date.slice(0, 10) },
      rows: [
        { label: 'This strategy, net of costs', kind: 'strategy', ...curveMetrics(strategy, start(strategy, hasBefore ? before!.equity : null)) },
        { label: `Benchmark: ${named}`, kind: 'benchmark', ...curveMetrics(bench, start(bench, hasBefore ? (before!.benchmark as number) : null)) },
        {
          label: `Strategy relative to ${named}`,
          kind: 'relative',
          ...curveMetrics(relative, start(relative, hasBefore ? before!.equity / (before!.benchmark as number) : null)),
        },
      ],
    };
  }
  return {
    segment: null,
    period: results.period.start && results.period.end ? { start: results.period.start.slice(0, 10), end: results.period.end.slice(0, 10) } : null,
    rows: results.benchmark.map((b) => ({
      label: b.name.startsWith(EXCESS) ? `Strategy relative to ${b.name.slice(EXCESS.length)}` : `Benchmark: ${b.name}`,
      kind: b.name.startsWith(EXCESS) ? 'relative' : 'benchmark',
      netReturn: b.netReturn,
      cagr: b.cagr,
      sharpe: b.sharpe,
      maxDrawdown: b.maxDrawdown,
    })),
  };
}

/** The reasons the statistics are too weak to call an edge; empty when they are not. */
export function weakStatistics(backtest: Backtest, results: BacktestResults | null): string[] {
  const reasons: string[] = [];
  const segment = headlineSegment(backtest.mode, results);
  const trades = results?.segments[segment]?.trades ?? backtest.headline?.trades;
  if (typeof trades === 'number' && trades < 30) reasons.push(`only ${trades} trades (< 30)`);
  const oos = results?.segments.out_of_sample?.trades;
  if (typeof oos === 'number' && oos < 10) reasons.push(`only ${oos} out-of-sample trades (< 10)`);
  const ci = results?.stats.expectancyCi95;
  if (ci && ci[0] <= 0 && ci[1] >= 0) reasons.push(`the expectancy 95 % CI [${ci[0].toFixed(2)}, ${ci[1].toFixed(2)}] R includes 0`);
  const dsr = results?.stats.deflatedSharpe;
  if (typeof dsr === 'number' && dsr < 0.95) {
    // Rounded, a value just under the bar would read as the bar itself ("0.95 < 0.95"): cut it down instead.
    const shown = probability(dsr);
    reasons.push(`deflated Sharpe ${Number(shown) >= 0.95 ? (Math.floor(dsr * 1e4) / 1e4).toFixed(4) : shown} < 0.95`);
  }
  return reasons;
}

export type RuleState = 'met' | 'not_met' | 'undecided';

export interface VerdictRule {
  /** The rule's name in the core's table. */
  name: string;
  text: string;
  state: RuleState;
  /** This rule is the first one met: the one behind the recorded verdict. */
  decides: boolean;
  reasons?: string[];
}

type RuleEntry = (typeof VERDICT_RULES)[number];

/** The core's entry of a rule, or null for a name it does not know. */
export const ruleEntry = (name: string | null | undefined): RuleEntry | null => VERDICT_RULES.find((r) => r.rule === name) ?? null;

/**
 * The verdict rules of the run's mode top to bottom, which of them hold as far as the records here show, and the
 * one that decides: the rule the core recorded with the verdict, else (while the verdict is pending) the first
 * rule met with none undecided above it.
 */
export function verdictRules(detail: BacktestDetail, results: BacktestResults | null): VerdictRule[] {
  const latest = latestAudits(detail.audits);
  const effective = AUDIT_KINDS.map((kind) => (latest[kind] ? effectiveVerdict(latest[kind]!) : null));
  const missing = effective.some((v) => v === null);
  const failedCritical = AUDIT_KINDS.some((kind) => latest[kind]?.automated.some((c) => !c.passed && c.severity === 'critical'));
  const invalid = effective.includes('invalid');
  const failed = effective.includes('fail') || failedCritical;
  const weak = weakStatistics(detail.backtest, results);
  const segment = headlineSegment(detail.backtest.mode, results);
  const expectancy = results?.segments[segment]?.expectancyR ?? detail.backtest.headline?.expectancyR ?? null;
  const positive = typeof expectancy === 'number' && expectancy > 0;
  const decided = (met: boolean): RuleState => (met ? 'met' : missing ? 'undecided' : 'not_met');
  const after = (met: boolean): RuleState => (missing ? 'undecided' : met ? 'met' : 'not_met');
  // Whether a cost-stress run ran beside the run is the core's to weigh: the page never works it out.
  const states: Record<RuleEntry['rule'], RuleState> = {
    invalid: invalid ? 'met' : decided(false),
    failed: failed ? 'met' : decided(false),
    weak_statistics: after(weak.length > 0),
    research_mode: after(true),
    no_cost_stress: 'undecided',
    passed: after(true),
    holdout_passed: after(positive),
    holdout_failed: after(!positive),
  };
  const rules = VERDICT_RULES.filter((r) => (r.modes as readonly string[]).includes(detail.backtest.mode)).map((r) => ({
    name: r.rule,
    text: r.text,
    state: states[r.rule],
    reasons: r.rule === 'weak_statistics' ? weak : undefined,
  }));
  const recorded = recordedRule(detail.backtest, rules);
  // The first rule met decides, so the rules below it are never reached: none of them is met, whatever its
  // own test would say (a failed run's "Otherwise → Passed" did not happen).
  const belowDecider = (rule: Omit<VerdictRule, 'decides'>): VerdictRule => ({ ...rule, state: 'not_met', reasons: undefined, decides: false });
  if (recorded !== null) {
    // The first rule met decided, so the core found none above the recorded one met; the recorded one was,
    // and where the records here do not show it met it carries the verdict's own reason.
    const { verdictReason } = detail.backtest;
    return rules.map((rule, index) => {
      if (index > recorded) return belowDecider(rule);
      if (index !== recorded) return { ...rule, state: 'not_met', reasons: undefined, decides: false };
      const reasons = rule.state === 'met' || !verdictReason ? rule.reasons : [...(rule.reasons ?? []), verdictReason];
      return { ...rule, state: 'met', reasons, decides: true };
    });
  }
  const first = rules.findIndex((rule) => rule.state !== 'not_met');
  const decider = first >= 0 && rules[first].state === 'met' ? first : -1;
  return rules.map((rule, index) => (decider >= 0 && index > decider ? belowDecider(rule) : { ...rule, decides: index === decider }));
}

/** The index of the rule behind a recorded verdict, or null while the verdict is pending. */
function recordedRule(backtest: Pick<Backtest, 'verdict' | 'verdictRule'>, rules: { name: string; state: RuleState }[]): number | null {
  if (backtest.verdict === 'pending') return null;
  const named = rules.findIndex((r) => r.name === backtest.verdictRule);
  if (named >= 0) return named;
  // A verdict without its rule: the first rule of the run's mode that gives it.
  const giving = rules.findIndex((r) => ruleEntry(r.name)?.verdict === backtest.verdict);
  return giving >= 0 ? giving : null;
}

// ---- run lists ----

export type VerdictFilter = 'all' | 'running' | 'pending' | 'not_reported' | 'passed' | 'inconclusive' | 'failed' | 'invalid';

export const VERDICT_FILTERS: [VerdictFilter, string][] = [
  ['all', 'All'],
  ['running', 'Running'],
  ['pending', 'Pending audit'],
  ['not_reported', 'Not reported'],
  ['passed', 'Passed'],
  ['inconclusive', 'Inconclusive'],
  ['failed', 'Failed'],
  ['invalid', 'Invalid'],
];

export const isRunning = (b: Pick<Backtest, 'status'>) => b.status === 'queued' || b.status === 'running';

export function matchesVerdict(b: Backtest, filter: VerdictFilter): boolean {
  switch (filter) {
    case 'all':
      return true;
    case 'running':
      return isRunning(b);
    default:
      return b.kind === filter;
  }
}

/** Each kind of run as the lists badge it and the Overview counts it. */
export const RUN_KIND_LABELS: Record<RunKind, string> = {
  running: 'Running',
  cut_by_restart: 'Cut by restart',
  engine_failed: 'Engine failed',
  cost_stress: 'Cost stress',
  not_reported: 'Research · not reported',
  pending: 'Pending audit',
  passed: 'Passed',
  failed: 'Failed',
  invalid: 'Invalid',
  inconclusive: 'Inconclusive',
};

/** The badge of a run: what it is, a queued run as queued. */
export function runBadge(b: Pick<Backtest, 'status' | 'kind'>): string {
  if (b.status === 'queued') return 'Queued';
  return RUN_KIND_LABELS[b.kind] ?? humanize(b.kind);
}

/** The run a list selects when none is asked for: the newest that is not a cost-stress run, if any. */
export function defaultRun<T extends Pick<Backtest, 'stressOf'>>(runs: T[]): T | null {
  return runs.find((r) => !r.stressOf) ?? runs[0] ?? null;
}

export const newestFirst = <T extends { createdAt: string }>(list: T[]): T[] =>
  [...list].sort((a, b) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0));

// ---- dashboard ----

export interface Exclusion {
  group: string;
  reason: string;
}

/** Why a run is kept off the dashboard before its detail is known, or null when its detail decides. */
export function exclusionBeforeDetail(b: Backtest): Exclusion | null {
  switch (b.kind) {
    case 'running':
      return { group: 'running', reason: 'it is still running' };
    case 'cut_by_restart':
      return { group: 'cut by a restart', reason: 'Orvo was closed while it was running, so it never finished and produced no results' };
    case 'engine_failed':
      return { group: 'engine failed', reason: 'the backtest engine failed and produced no results' };
    case 'cost_stress':
      return { group: 'cost-stress run', reason: `it is the cost-stress run of ${b.stressOf}, referenced in that run's report and never audited itself` };
    case 'not_reported':
      return { group: 'research run not reported', reason: 'it is a research run its task did not report, and only a reported run is audited' };
    case 'pending':
      return { group: 'awaiting audits', reason: 'it is still awaiting its three independent audits' };
    default:
      return null;
  }
}

/** Why a run with a loaded detail (or a failed one) is kept off the dashboard, or null when it is shown. */
export function exclusionAfterDetail(b: Backtest, detail: BacktestDetail | null, failure: string | null): Exclusion | null {
  if (!detail) return { group: 'audit trail not loadable', reason: `its audit trail couldn't be loaded (${failure ?? 'no answer'})` };
  const trail = auditTrail(detail);
  if (!trail.complete) return { group: 'incomplete audit trail', reason: `only ${trail.submitted} of 3 audits were submitted` };
  if (!b.hasResults) return { group: 'no results file', reason: 'it has no stored results file' };
  return null;
}

// Groups named by a countable noun, with their plural; the others read the same for any count.
// A group is named for many runs or for one, as its count reads.
const GROUP_PLURALS: Record<string, string> = {
  'cost-stress run': 'cost-stress runs',
  'research run not reported': 'research runs not reported',
  'incomplete audit trail': 'incomplete audit trails',
  'no results file': 'no results files',
};
const GROUP_SINGULARS: Record<string, string> = { 'awaiting audits': 'awaiting audit' };

/** The dashboard's line about the runs it leaves out, counted per group in the order they were met. */
export function exclusionSummary(excluded: Iterable<Exclusion>): string | null {
  const groups = new Map<string, number>();
  for (const e of excluded) groups.set(e.group, (groups.get(e.group) ?? 0) + 1);
  const total = [...groups.values()].reduce((a, b) => a + b, 0);
  if (total === 0) return null;
  const parts = [...groups].map(([group, n]) => `${n} ${n === 1 ? (GROUP_SINGULARS[group] ?? group) : (GROUP_PLURALS[group] ?? group)}`);
  return `${total} ${total === 1 ? 'backtest is' : 'backtests are'} not shown here (${parts.join(' · ')}) — the dashboard only shows runs with a complete audit trail.`;
}

/**
 * Runs left out that still wait for audits: a cost-stress run is never audited, nor is a research run its task
 * did not report, so neither is one of them.
 */
export function notYetAudited(excluded: Iterable<Exclusion>): number {
  let n = 0;
  for (const e of excluded) if (e.group !== 'cost-stress run' && e.group !== 'research run not reported') n += 1;
  return n;
}

const VERDICT_RANK: Record<string, number> = { passed: 0, inconclusive: 1, failed: 2 };
const MODE_RANK: Record<string, number> = { final_holdout: 0, validation: 1, research: 2 };

/** Audited runs: passed, inconclusive, failed, then the rest; passed ones by mode; newest first within. */
export function orderAudited(runs: Backtest[]): Backtest[] {
  return newestFirst(runs).sort((a, b) => {
    const byVerdict = (VERDICT_RANK[a.verdict] ?? 3) - (VERDICT_RANK[b.verdict] ?? 3);
    if (byVerdict !== 0) return byVerdict;
    if (a.verdict === 'passed') return (MODE_RANK[a.mode] ?? 3) - (MODE_RANK[b.mode] ?? 3);
    return 0;
  });
}

/** What the dashboard says of a run: the statement of the rule that settled it. */
export function verdictStatement(b: Pick<Backtest, 'verdict' | 'verdictRule'>): string {
  if (b.verdict === 'pending') return 'Awaiting its independent audits.';
  const rule = ruleEntry(b.verdictRule) ?? VERDICT_RULES.find((r) => r.verdict === b.verdict);
  return rule ? rule.statement : 'Awaiting its independent audits.';
}

/** Runs `work` over the items with at most `limit` calls in flight; answers in the items' order. */
export async function mapLimited<T, R>(items: T[], limit: number, work: (item: T) => Promise<R>): Promise<R[]> {
  const results = new Array<R>(items.length);
  let next = 0;
  const lane = async () => {
    while (next < items.length) {
      const index = next++;
      results[index] = await work(items[index]);
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, lane));
  return results;
}

// ---- trades table ----

export type TradeColumn = 'id' | 'symbol' | 'direction' | 'segment' | 'entryDate' | 'exitDate' | 'holdingBars' | 'entryPrice' | 'exitPrice' | 'exitReason' | 'netPnl' | 'r' | 'score';

export const TRADE_COLUMNS: [TradeColumn, string][] = [
  ['id', 'Trade'],
  ['symbol', 'Symbol'],
  ['direction', 'Side'],
  ['segment', 'Seg.'],
  ['entryDate', 'Entry'],
  ['exitDate', 'Exit'],
  ['holdingBars', 'Held'],
  ['entryPrice', 'Entry px'],
  ['exitPrice', 'Exit px'],
  ['exitReason', 'Exit reason'],
  ['netPnl', 'Net P&L'],
  ['r', 'R'],
  ['score', 'Score'],
];

export interface TradeSort {
  column: TradeColumn;
  descending: boolean;
}

export const DEFAULT_TRADE_SORT: TradeSort = { column: 'entryDate', descending: false };

/** Choosing a column: a new one sorts ascending (descending for P&L and R), the same one reverses. */
export function nextTradeSort(current: TradeSort, column: TradeColumn): TradeSort {
  if (current.column === column) return { column, descending: !current.descending };
  return { column, descending: column === 'netPnl' || column === 'r' };
}

const missing = (v: unknown) => v === null || v === undefined || (typeof v === 'number' && !Number.isFinite(v));

/** Sorted trades; missing values last whichever way, ties by trade id. */
export function sortTrades(trades: TradeRow[], sort: TradeSort): TradeRow[] {
  const sign = sort.descending ? -1 : 1;
  return [...trades].sort((a, b) => {
    const x = a[sort.column] as unknown;
    const y = b[sort.column] as unknown;
    if (missing(x) || missing(y)) {
      if (missing(x) && !missing(y)) return 1;
      if (!missing(x) && missing(y)) return -1;
    } else if (x !== y) {
      return (typeof x === 'number' && typeof y === 'number' ? x - y : String(x) < String(y) ? -1 : 1) * sign;
    }
    return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
  });
}

export interface TradeFilter {
  segment: SegmentName | 'all';
  symbol: string;
  outcome: 'all' | 'wins' | 'losses';
}

export function filterTrades(trades: TradeRow[], filter: TradeFilter): TradeRow[] {
  return trades.filter(
    (t) =>
      (filter.segment === 'all' || t.segment === filter.segment) &&
      (filter.symbol === '' || t.symbol === filter.symbol) &&
      (filter.outcome === 'all' || (filter.outcome === 'wins' ? t.netPnl > 0 : t.netPnl <= 0)),
  );
}

export function tradeSummary(trades: TradeRow[]): { count: number; winRate: number | null; meanR: number | null; netPnl: number; ambiguous: number } {
  const count = trades.length;
  const wins = trades.filter((t) => t.netPnl > 0).length;
  const sumR = trades.reduce((s, t) => s + (Number.isFinite(t.r) ? t.r : 0), 0);
  return {
    count,
    winRate: count ? wins / count : null,
    meanR: count ? sumR / count : null,
    netPnl: trades.reduce((s, t) => s + (Number.isFinite(t.netPnl) ? t.netPnl : 0), 0),
    ambiguous: trades.filter((t) => t.ambiguous).length,
  };
}
