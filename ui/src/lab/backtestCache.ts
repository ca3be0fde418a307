// The window's caches of backtest details, results files and trade charts. Finished runs are fetched
// once per state; every view shares one pending request per key; a failure is forgotten so the next
// view asks again. A detail still pending its verdict is always fetched afresh.
import { invoke } from '../ipc';
import type { Backtest, BacktestDetail, BacktestResults, TradeChart } from './backtestTypes';

interface Entry<T> {
  key: string;
  value: Promise<T>;
}

const details = new Map<string, Entry<BacktestDetail>>();
const results = new Map<string, Entry<BacktestResults>>();
const charts = new Map<string, Promise<TradeChart>>();

function cached<T>(cache: Map<string, Entry<T>>, id: string, key: string, fetch: () => Promise<T>, fresh = false): Promise<T> {
  const held = cache.get(id);
  if (held && held.key === key && !fresh) return held.value;
  const value = fetch();
  const entry = { key, value };
  cache.set(id, entry);
  value.catch(() => {
    if (cache.get(id) === entry) cache.delete(id);
  });
  return value;
}

type RunState = Pick<Backtest, 'id' | 'status' | 'verdict' | 'verdictReason' | 'finishedAt' | 'hasResults'>;

export function backtestDetail(run: RunState): Promise<BacktestDetail> {
  const key = [run.status, run.verdict, run.verdictReason ?? '', run.finishedAt ?? ''].join('|');
  return cached(details, run.id, key, () => invoke('lab_backtest', { id: run.id }), run.verdict === 'pending');
}

export function backtestResults(run: RunState): Promise<BacktestResults> {
  const key = [run.status, run.finishedAt ?? '', String(run.hasResults)].join('|');
  return cached(results, run.id, key, () => invoke('lab_backtest_results', { id: run.id }));
}

export function tradeChart(backtestId: string, tradeId: string): Promise<TradeChart> {
  const key = `${backtestId}\n${tradeId}`;
  const held = charts.get(key);
  if (held) return held;
  const value = invoke('lab_trade_chart', { backtestId, tradeId });
  charts.set(key, value);
  value.catch(() => {
    if (charts.get(key) === value) charts.delete(key);
  });
  return value;
}

/** Empties every cache; for tests. */
export function clearBacktestCaches(): void {
  details.clear();
  results.clear();
  charts.clear();
}
