// Backtest records, results files and trade charts as the core answers them, for tests and the
// results benchmark: every field present, sizes and overrides chosen by the caller.
import type { Backtest, BacktestDetail, BacktestResults, ChartBar, EquityPoint, MetricSet, SegmentName, TradeChart, TradeRow } from '../backtestTypes';

export function metricSet(over: Partial<MetricSet> = {}): MetricSet {
  return {
    netReturn: 0.18, cagr: 0.06, sharpe: 1.1, sortino: 1.5, calmar: 0.7, maxDrawdown: 0.09, profitFactor: 1.6, winRate: 0.52,
    avgWin: 1.4, avgLoss: 0.9, expectancyR: 0.21, trades: 140, avgHoldingBars: 6, exposure: 0.4, turnover: 3, costs: 1200,
    longReturn: 0.12, shortReturn: 0.06, longTrades: 90, shortTrades: 50, days: 1260, ...over,
  };
}

// The kind the core files a run under, for a fixture that does not give it: the plain cases only.
function plainKind(b: Pick<Backtest, 'status' | 'verdict' | 'stressOf'>): Backtest['kind'] {
  if (b.status === 'queued' || b.status === 'running') return 'running';
  if (b.status === 'failed' && b.verdict === 'pending') return 'engine_failed';
  if (b.stressOf) return 'cost_stress';
  return b.verdict;
}

export function backtest(id: string, over: Partial<Backtest> = {}): Backtest {
  const status = over.status ?? 'done';
  const verdict = over.verdict ?? 'passed';
  return {
    kind: plainKind({ status, verdict, stressOf: over.stressOf ?? null }),
    verdictRule: null,
    id, strategyVersionId: 'STV-0001', strategyId: 'STR-0001', strategyName: 'S&D baseline', version: 1, sessionId: 'SES-0001', taskId: null,
    mode: 'validation', status: 'done', verdict: 'passed', verdictReason: null, period: { start: '2015-01-02', end: '2024-12-31' },
    headline: metricSet(), dataVersions: {}, codeVersion: '0.9.0', costs: {}, hasResults: true, stressOf: null, createdAt: '2026-01-05T10:00:00Z',
    finishedAt: '2026-01-05T10:30:00Z', ...over,
  };
}

export function backtestDetail(run: Backtest, over: Partial<BacktestDetail> = {}): BacktestDetail {
  const audit = (kind: 'data_integrity' | 'statistical' | 'execution') => ({
    id: `AUD-${kind}`, backtestId: run.id, auditorAgent: 'auditor', kind, automatedVerdict: 'pass' as const, automated: [],
    verdict: 'pass' as const, findings: [], summary: 'Sound.', createdAt: '2026-01-05T11:00:00Z', submittedAt: '2026-01-05T12:00:00Z',
  });
  return { backtest: run, audits: [audit('data_integrity'), audit('statistical'), audit('execution')], report: 'All good.', plan: {}, ...over };
}

const SEGMENTS: SegmentName[] = ['in_sample', 'validation', 'out_of_sample', 'holdout'];

function day(start: number, n: number): string {
  return new Date(start + n * 86_400_000).toISOString().slice(0, 10);
}

/** A results file with `points` equity points and `trades` trades, generated deterministically. */
export function backtestResults(id: string, points = 500, trades = 60): BacktestResults {
  const start = Date.UTC(1990, 0, 1);
  let equity = 100_000;
  let gross = 100_000;
  let peak = equity;
  const series: EquityPoint[] = [];
  for (let i = 0; i < points; i++) {
    const step = Math.sin(i / 37) * 0.004 + Math.cos(i / 11) * 0.003 + 0.0003;
    equity *= 1 + step;
    gross *= 1 + step + 0.0001;
    peak = Math.max(peak, equity);
    series.push({ date: day(start, i), equity, grossEquity: gross, benchmark: null, drawdown: equity / peak - 1, exposure: 0.4, segment: SEGMENTS[Math.min(3, Math.floor((i / points) * 4))] });
  }
  const rows: TradeRow[] = [];
  for (let i = 0; i < trades; i++) {
    const at = Math.floor((i / Math.max(1, trades)) * Math.max(1, points - 10));
    const r = Math.sin(i * 1.7) * 2;
    rows.push({
      id: `T-${String(i + 1).padStart(5, '0')}`, symbol: ['SPY', 'QQQ', 'GLD', 'TLT'][i % 4], direction: i % 3 ? 'long' : 'short', zoneId: `Z-${i}`,
      score: 50 + (i % 50), signalDate: day(start, at), entryDate: day(start, at + 1), entryPrice: 100 + (i % 20), stop: 97 + (i % 20), target: i % 5 ? 106 + (i % 20) : null,
      exitDate: day(start, at + 6), exitPrice: 100 + (i % 20) + r * 3, exitReason: r > 0 ? 'target' : 'stop', shares: 100, grossPnl: r * 300 + 5, costs: 5, dividends: 0,
      netPnl: r * 300, r, holdingBars: 5, mfeR: Math.abs(r) + 0.2, maeR: -0.4, ambiguous: i % 17 === 0, segment: SEGMENTS[Math.min(3, Math.floor((at / points) * 4))], reason: 'rule',
    });
  }
  const years = [...new Set(series.map((p) => Number(p.date.slice(0, 4))))];
  return {
    id, strategyVersionId: 'STV-0001', mode: 'validation', createdAt: '2026-01-05T10:30:00Z',
    period: { start: series[0]?.date ?? '1990-01-01', end: series[series.length - 1]?.date ?? '1990-01-01', inSampleEnd: null, validationEnd: null, holdoutStart: null },
    dataVersions: { 'bars:SPY': 'abc123' }, codeVersion: '0.9.0', costModel: { commission: 1 }, lowPowerWarning: null,
    segments: { full: metricSet(), in_sample: metricSet({ trades: 80 }), out_of_sample: metricSet({ trades: 30, netReturn: -0.00001 }) },
    gross: { full: metricSet({ netReturn: 0.2 }) },
    equity: series,
    monthly: years.flatMap((year) => Array.from({ length: 12 }, (_, m) => ({ year, month: m + 1, ret: Math.sin(year + m) * 0.03 }))).slice(0, 240),
    yearly: years.slice(0, 40).map((year) => ({ year, ret: Math.sin(year) * 0.1, benchmark: null, trades: 10 })),
    trades: rows,
    distribution: { r: [{ x0: -1, x1: 0, count: 10 }, { x0: 0, x1: 1, count: 12 }], pnl: [{ x0: -300, x1: 0, count: 10 }, { x0: 0, x1: 300, count: 12 }] },
    bySymbol: [{ symbol: 'SPY', trades: 10, netPnl: 1000, expectancyR: 0.2, winRate: 0.5, profitFactor: 1.4 }],
    byRegime: [{ regime: 'trend:up', trades: 8, netPnl: 900, expectancyR: 0.3, winRate: 0.6 }, { regime: 'vol:unknown', trades: 2, netPnl: -10, expectancyR: null, winRate: null }],
    scoreVsR: rows.map((t) => ({ score: t.score ?? 0, r: t.r, symbol: t.symbol, tradeId: t.id })),
    scoreBuckets: [{ lo: 50, hi: 75, trades: 30, expectancyR: 0.1, winRate: 0.5 }],
    walkForward: null, sensitivity: null,
    ablation: [
      { component: 'baseline', trades: 140, expectancyR: 0.21, sharpe: 1.1, netReturn: 0.18, deltaExpectancyR: 0, deltaSharpe: 0 },
      { component: 'filter:trend_200', trades: 180, expectancyR: 0.1, sharpe: 0.7, netReturn: 0.08, deltaExpectancyR: -0.11, deltaSharpe: -0.4 },
    ],
    monteCarlo: null, control: null,
    benchmark: [{ name: 'SPY buy & hold', netReturn: 0.9, cagr: 0.08, sharpe: 0.6, maxDrawdown: 0.34 }],
    stats: { tStatR: 2.4, expectancyCi95: [0.05, 0.37], deflatedSharpe: 1.02, nTrials: 6, pbo: 0.2 },
    warnings: [],
  };
}

/** Forty daily bars around a long demand-zone trade, with its zone, levels and recorded events. */
export function tradeChartFixture(markerLabel = 'Entry on confirmation'): TradeChart {
  const start = Date.UTC(2024, 2, 1);
  const bars: ChartBar[] = Array.from({ length: 40 }, (_, i) => {
    const base = 100 + Math.sin(i / 4) * 4 + i * 0.1;
    return { date: day(start, i), open: base, high: base + 1.5, low: base - 1.5, close: base + (i % 2 ? 0.8 : -0.6), volume: 1_000_000 + i * 10_000 };
  });
  const trade: TradeRow = {
    id: 'T-00017', symbol: 'SPY', direction: 'long', zoneId: 'Z-9', score: 72, signalDate: bars[14].date, entryDate: bars[15].date, entryPrice: 101.2,
    stop: 97.5, target: 108, exitDate: bars[26].date, exitPrice: 107.4, exitReason: 'target', shares: 100, grossPnl: 620, costs: 4, dividends: 0,
    netPnl: 616, r: 1.66, holdingBars: 11, mfeR: 1.9, maeR: -0.3, ambiguous: false, segment: 'validation', reason: 'target reached',
  };
  return {
    symbol: 'SPY',
    bars,
    zone: { proximal: 99.5, distal: 97.8, originDate: bars[6].date, knownDate: bars[9].date, direction: 'demand', score: 72 },
    trade,
    markers: [
      { date: bars[14].date, price: 99.8, kind: 'signal', label: 'Zone touch with confirmation' },
      { date: bars[15].date, price: 101.2, kind: 'entry', label: markerLabel },
      { date: bars[26].date, price: 107.4, kind: 'exit', label: 'Target reached' },
    ],
  };
}
