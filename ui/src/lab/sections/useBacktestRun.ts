// The detail and the results file of one run, through the window's caches: the detail again on every
// change of the backtests counter, the results again when the run's id, status, finish time or
// results flag change. A failed reload keeps what was shown.
import { useEffect, useState } from 'react';
import { errorMessage } from '../../ipc';
import { backtestDetail, backtestResults } from '../backtestCache';
import type { Backtest, BacktestDetail, BacktestResults } from '../backtestTypes';

export interface RunData {
  detail: BacktestDetail | null;
  detailError: string | null;
  results: BacktestResults | null;
  resultsError: string | null;
  resultsLoading: boolean;
}

export function useBacktestRun(run: Backtest | null, token: number): RunData {
  const [detail, setDetail] = useState<{ id: string; value: BacktestDetail | null; error: string | null }>({ id: '', value: null, error: null });
  const [results, setResults] = useState<{ id: string; value: BacktestResults | null; error: string | null; loading: boolean }>({
    id: '',
    value: null,
    error: null,
    loading: false,
  });
  const id = run?.id ?? '';

  useEffect(() => {
    if (!run) return;
    let live = true;
    backtestDetail(run).then(
      (value) => live && setDetail({ id: run.id, value, error: null }),
      (failure: unknown) => live && setDetail((d) => ({ id: run.id, value: d.id === run.id ? d.value : null, error: errorMessage(failure) })),
    );
    return () => {
      live = false;
    };
    // The run's fields that the cache keys on are part of the dependencies through `run`.
  }, [run, token]);

  useEffect(() => {
    if (!run || !run.hasResults) {
      setResults({ id, value: null, error: null, loading: false });
      return;
    }
    let live = true;
    setResults((r) => ({ ...r, id: run.id, loading: true, value: r.id === run.id ? r.value : null }));
    backtestResults(run).then(
      (value) => live && setResults({ id: run.id, value, error: null, loading: false }),
      (failure: unknown) => live && setResults((r) => ({ ...r, id: run.id, error: errorMessage(failure), loading: false })),
    );
    return () => {
      live = false;
    };
  }, [id, run?.status, run?.finishedAt, run?.hasResults]); // eslint-disable-line react-hooks/exhaustive-deps

  return {
    detail: detail.id === id ? detail.value : null,
    detailError: detail.id === id ? detail.error : null,
    results: results.id === id ? results.value : null,
    resultsError: results.id === id ? results.error : null,
    resultsLoading: results.id === id && results.loading,
  };
}
