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
  SegmentName,
  TradeRow,
} from './backtestTypes';
import { DASH, humanize } from './format';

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
  if (typeof dsr === 'number' && dsr < 0.95) reasons.push(`deflated Sharpe ${dsr.toFixed(2)} < 0.95`);
  return reasons;
}

export type RuleState = 'met' | 'not_met' | 'undecided';

export interface VerdictRule {
  text: string;
  state: RuleState;
  /** This rule is the first one met: the one behind the recorded verdict. */
  decides: boolean;
  reasons?: string[];
}

/** The verdict rules top to bottom, which of them hold, and the first one met. */
export function verdictRules(detail: BacktestDetail, results: BacktestResults | null): VerdictRule[] {
  const latest = latestAudits(detail.audits);
  const effective = AUDIT_KINDS.map((kind) => (latest[kind] ? effectiveVerdict(latest[kind]!) : null));
  const missing = effective.some((v) => v === null);
  const failedCritical = AUDIT_KINDS.some((kind) => latest[kind]?.automated.some((c) => !c.passed && c.severity === 'critical'));
  const invalid = effective.includes('invalid');
  const failed = effective.includes('fail') || failedCritical;
  const weak = weakStatistics(detail.backtest, results);
  const holdout = detail.backtest.mode === 'final_holdout';
  const segment = headlineSegment(detail.backtest.mode, results);
  const expectancy = results?.segments[segment]?.expectancyR ?? detail.backtest.headline?.expectancyR ?? null;
  const decided = (met: boolean): RuleState => (met ? 'met' : missing ? 'undecided' : 'not_met');
  const rules: Omit<VerdictRule, 'decides'>[] = [
    { text: 'Any auditor rules the backtest INVALID → Invalid', state: invalid ? 'met' : decided(false) },
    { text: 'Any auditor FAILS it (including a failed critical automated check) → Failed validation', state: failed ? 'met' : decided(false) },
    {
      text: 'All audits pass but the statistics are too weak (trades < 30, OOS trades < 10, 95 % CI includes 0, deflated Sharpe < 0.95) → Inconclusive',
      state: missing ? 'undecided' : weak.length > 0 ? 'met' : 'not_met',
      reasons: weak,
    },
    holdout
      ? {
          text: 'Otherwise, with a positive net expectancy on the untouched holdout → Passed historical validation (never “forward validated”)',
          state: missing ? 'undecided' : typeof expectancy === 'number' && expectancy > 0 ? 'met' : 'not_met',
        }
      : { text: 'Otherwise → Passed (the strategy becomes holdout-ready; the holdout itself is still untouched)', state: missing ? 'undecided' : 'met' },
  ];
  let found = false;
  return rules.map((rule) => {
    const decides = !found && rule.state === 'met';
    if (decides) found = true;
    return { ...rule, decides };
  });
}

// ---- run lists ----

export type VerdictFilter = 'all' | 'running' | 'pending' | 'passed' | 'inconclusive' | 'failed' | 'invalid';

export const VERDICT_FILTERS: [VerdictFilter, string][] = [
  ['all', 'All'],
  ['running', 'Running'],
  ['pending', 'Pending audit'],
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
    case 'pending':
      return b.verdict === 'pending' && !isRunning(b) && b.status !== 'failed' && !b.stressOf;
    default:
      return b.verdict === filter;
  }
}

/** The badge of a run that has not reached a verdict in the ordinary way. */
export function runBadge(b: Pick<Backtest, 'status' | 'verdict' | 'stressOf'>): string | null {
  if (b.status === 'queued') return 'Queued';
  if (b.status === 'running') return 'Running';
  if (b.status === 'failed' && b.verdict === 'pending') return 'Engine failed';
  if (b.stressOf && b.verdict === 'pending') return 'Cost stress';
  return null;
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
  if (isRunning(b)) return { group: 'running', reason: 'it is still running' };
  if (b.status === 'failed') return { group: 'engine failed', reason: 'the backtest engine failed and produced no results' };
  if (b.stressOf && b.verdict === 'pending')
    return { group: 'cost-stress runs', reason: `it is the cost-stress run of ${b.stressOf}, referenced in that run's report and never audited itself` };
  if (b.verdict === 'pending') return { group: 'awaiting audits', reason: 'it is still awaiting its three independent audits' };
  return null;
}

/** Why a run with a loaded detail (or a failed one) is kept off the dashboard, or null when it is shown. */
export function exclusionAfterDetail(b: Backtest, detail: BacktestDetail | null, failure: string | null): Exclusion | null {
  if (!detail) return { group: 'audit trail not loadable', reason: `its audit trail couldn't be loaded (${failure ?? 'no answer'})` };
  const trail = auditTrail(detail);
  if (!trail.complete) return { group: 'incomplete audit trail', reason: `only ${trail.submitted} of 3 audits were submitted` };
  if (!b.hasResults) return { group: 'no results file', reason: 'it has no stored results file' };
  return null;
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

export function verdictStatement(b: Pick<Backtest, 'verdict' | 'mode'>): string {
  if (b.verdict === 'passed') {
    if (b.mode === 'final_holdout') {
      return 'Passed historical validation, including the untouched holdout. This is a historical result only: there are no paper or forward results, so it is not forward validated.';
    }
    if (b.mode === 'validation') {
      return 'Passed validation on historical data. The strategy is now holdout-ready, but the untouched holdout has not been evaluated yet — this is not a final result.';
    }
    return "Passed its audits in a research run. Research runs do not change a strategy's validation status.";
  }
  switch (b.verdict) {
    case 'inconclusive':
      return 'Inconclusive: the auditors found no disqualifying flaw, but the evidence is too weak to call it an edge.';
    case 'failed':
      return 'Failed validation: at least one independent auditor found a disqualifying problem. Shown for inspection only.';
    case 'invalid':
      return 'Invalid: the test itself is unsound (for example look-ahead or broken data), so its numbers carry no information. Shown for inspection only.';
    default:
      return 'Awaiting its independent audits.';
  }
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
