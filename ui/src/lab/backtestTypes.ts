// The strategy and backtest records of the lab commands, with the keys the core writes.
import type { AuditRecord, BacktestRecord, StrategyVersionRecord } from '../generated/labRecords';
import type { VerdictRuleName } from '../generated/verdictRules';
import type { StrategySummary } from './types';

export type SegmentName = 'in_sample' | 'validation' | 'out_of_sample' | 'walk_forward' | 'holdout' | 'forward' | 'full';
export type BacktestMode = 'research' | 'validation' | 'final_holdout';
export type BacktestStatus = 'queued' | 'running' | 'done' | 'failed';
export type BacktestVerdict = 'pending' | 'passed' | 'inconclusive' | 'failed' | 'invalid';
export type AuditKind = 'data_integrity' | 'statistical' | 'execution';
export type AuditVerdict = 'pass' | 'pass_with_warnings' | 'fail' | 'invalid';
export type Severity = 'critical' | 'major' | 'minor' | 'info';

/** A strategy as `lab_strategies` and `lab_strategy` give it. */
export type Strategy = StrategySummary;

export interface ComponentProvenance {
  component: string;
  rule?: string | null;
  source?: string | null;
  why?: string | null;
  authorAgent?: string | null;
  evidence?: unknown;
  limitations?: string | null;
  impact?: unknown;
}

export interface StrategyVersion extends StrategyVersionRecord {
  spec: Record<string, unknown>;
  provenance: ComponentProvenance[];
}

export interface StrategyDetail {
  strategy: Strategy;
  versions: StrategyVersion[];
  backtests: Backtest[];
}

export interface MetricSet {
  netReturn: number | null;
  cagr: number | null;
  sharpe: number | null;
  sortino: number | null;
  calmar: number | null;
  maxDrawdown: number | null;
  profitFactor: number | null;
  winRate: number | null;
  avgWin: number | null;
  avgLoss: number | null;
  expectancyR: number | null;
  trades: number;
  days?: number;
  [key: string]: unknown;
}

/** What a run is, by the core's name: every list and count of runs files it under the same one. */
export type RunKind =
  | 'running'
  | 'cut_by_restart'
  | 'engine_failed'
  | 'cost_stress'
  | 'not_reported'
  | 'pending'
  | 'passed'
  | 'failed'
  | 'invalid'
  | 'inconclusive';

export interface Backtest extends BacktestRecord {
  mode: BacktestMode;
  status: BacktestStatus;
  verdict: BacktestVerdict;
  period: { start: string | null; end: string | null };
  headline: MetricSet | null;
  dataVersions: Record<string, string>;
  costs: Record<string, unknown>;
  /** The main run of the task when this is its cost-stress run; such a run is never audited. */
  stressOf: string | null;
  /** What the run is, as every list and count of runs has it. */
  kind: RunKind;
  /** The rule that decided the verdict; null while it is pending. */
  verdictRule: VerdictRuleName | null;
}

export interface AutomatedCheck {
  id: string;
  title: string;
  severity: Severity;
  passed: boolean;
  detail: string;
  metrics?: Record<string, unknown> | null;
}

export interface AuditFinding {
  severity: Severity;
  title: string;
  detail: string;
}

export interface Audit extends AuditRecord {
  kind: AuditKind;
  automatedVerdict: AuditVerdict | null;
  automated: AutomatedCheck[];
  verdict: AuditVerdict | null;
  findings: AuditFinding[];
}

export interface BacktestDetail {
  backtest: Backtest;
  audits: Audit[];
  report: string | null;
  plan: Record<string, unknown>;
  spec?: Record<string, unknown> | null;
}

export interface EquityPoint {
  date: string;
  equity: number;
  grossEquity: number;
  benchmark: number | null;
  drawdown: number;
  exposure: number;
  segment: SegmentName;
}

export interface TradeRow {
  id: string;
  symbol: string;
  direction: 'long' | 'short';
  zoneId: string | null;
  score: number | null;
  signalDate: string;
  entryDate: string;
  entryPrice: number;
  stop: number;
  target: number | null;
  exitDate: string;
  exitPrice: number;
  exitReason: string;
  shares: number;
  grossPnl: number;
  costs: number;
  dividends: number;
  netPnl: number;
  r: number;
  holdingBars: number;
  mfeR: number | null;
  maeR: number | null;
  ambiguous: boolean;
  segment: SegmentName;
  reason?: string;
}

export interface Bin {
  x0: number;
  x1: number;
  count: number;
}

export interface BacktestResults {
  id: string;
  strategyVersionId: string;
  mode: BacktestMode;
  createdAt: string;
  period: { start: string; end: string; inSampleEnd: string | null; validationEnd: string | null; holdoutStart: string | null };
  dataVersions: Record<string, string>;
  codeVersion: string;
  costModel: Record<string, unknown>;
  lowPowerWarning: string | null;
  segments: Partial<Record<SegmentName, MetricSet>>;
  gross: Partial<Record<SegmentName, MetricSet>>;
  equity: EquityPoint[];
  monthly: { year: number; month: number; ret: number }[];
  yearly: { year: number; ret: number; benchmark: number | null; trades: number }[];
  trades: TradeRow[];
  distribution: { r: Bin[]; pnl: Bin[] };
  bySymbol: { symbol: string; trades: number; netPnl: number; expectancyR: number | null; winRate: number | null; profitFactor: number | null }[];
  byRegime: { regime: string; trades: number; netPnl: number; expectancyR: number | null; winRate: number | null }[];
  scoreVsR: { score: number; r: number; symbol: string; tradeId: string }[];
  scoreBuckets: { lo: number; hi: number; trades: number; expectancyR: number | null; winRate: number | null }[];
  walkForward:
    | {
        fold: number;
        trainStart: string;
        trainEnd: string;
        testStart: string;
        testEnd: string;
        params: Record<string, unknown>;
        isSharpe: number | null;
        oosSharpe: number | null;
        oosReturn: number;
        oosTrades: number;
      }[]
    | null;
  sensitivity: {
    xParam: string;
    yParam: string;
    xValues: number[];
    yValues: number[];
    metric: string;
    grid: (number | null)[][];
    chosen: { x: number; y: number } | null;
  } | null;
  ablation:
    | {
        component: string;
        trades: number;
        expectancyR: number | null;
        sharpe: number | null;
        netReturn: number;
        deltaExpectancyR: number | null;
        deltaSharpe: number | null;
      }[]
    | null;
  monteCarlo: {
    n: number;
    maxDrawdown: { p5: number; p50: number; p95: number };
    finalReturn: { p5: number; p50: number; p95: number };
    probLoss: number;
  } | null;
  control: {
    n: number;
    realExpectancyR: number | null;
    controlExpectancyR: { p5: number; p50: number; p95: number } | null;
    percentile: number | null;
    pValue: number | null;
  } | null;
  benchmark: { name: string; netReturn: number; cagr: number | null; sharpe: number | null; maxDrawdown: number }[];
  stats: {
    tStatR: number | null;
    expectancyCi95: [number, number] | null;
    deflatedSharpe: number | null;
    nTrials: number;
    pbo: number | null;
    pValue?: number | null;
  };
  warnings: string[];
}

export interface ChartBar {
  date: string;
  open: number;
  high: number;
  low: number;
  close: number;
  volume: number;
}

export interface ChartZone {
  proximal: number;
  distal: number;
  originDate: string;
  knownDate: string;
  direction: 'demand' | 'supply';
  score: number | null;
}

export interface ChartMarker {
  date: string;
  price: number;
  kind: 'signal' | 'entry' | 'exit' | 'stop' | 'target' | 'touch';
  label: string;
}

export interface TradeChart {
  symbol: string;
  bars: ChartBar[];
  zone: ChartZone | null;
  trade: TradeRow;
  markers: ChartMarker[];
}
