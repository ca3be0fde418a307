import { describe, expect, it } from 'vitest';
import type { StrategyVersion } from './backtestTypes';
import { componentStep, orderAblation, specChanges, stepProvenance } from './strategyModel';

const version = (n: number, spec: Record<string, unknown>, provenance: StrategyVersion['provenance'] = []): StrategyVersion => ({
  id: `STV-000${n}`,
  strategyId: 'STR-0001',
  version: n,
  spec,
  specHash: 'h',
  provenance,
  hypotheses: [],
  changeNote: '',
  createdBy: 'chief',
  createdAt: `2026-01-0${n}T00:00:00Z`,
  frozen: false,
});

describe('spec changes', () => {
  it('reports filters holding the same ids in another order as one change "filters (order)"', () => {
    const before = { filters: [{ id: 'trend', min: 1 }, { id: 'volume', min: 2 }] };
    const after = { filters: [{ id: 'volume', min: 2 }, { id: 'trend', min: 1 }] };
    expect(specChanges(before, after)).toEqual([{ mark: '~', path: 'filters (order)' }]);
  });

  it('walks objects by key, id lists by id and plain lists as a whole', () => {
    const before = { risk: { stop_atr: 1.5 }, filters: [{ id: 'trend', min: 1 }], universe: { symbols: ['SPY', 'QQQ'] }, old: 1 };
    const after = { risk: { stop_atr: 2 }, filters: [{ id: 'trend', min: 3 }, { id: 'gap' }], universe: { symbols: ['SPY', 'IWM'] }, fresh: NaN };
    expect(specChanges(before, after)).toEqual([
      { mark: '~', path: 'risk.stop_atr', detail: '1.5 → 2' },
      { mark: '+', path: 'filters[gap]' },
      { mark: '~', path: 'filters[trend].min', detail: '1 → 3' },
      { mark: '~', path: 'universe.symbols', detail: '+IWM, −QQQ' },
      { mark: '−', path: 'old' },
      { mark: '+', path: 'fresh' },
    ]);
  });

  it('treats two NaN values as equal and identical specs as unchanged', () => {
    expect(specChanges({ a: NaN, b: [1, 2] }, { a: NaN, b: [1, 2] })).toEqual([]);
  });
});

describe('component steps and provenance', () => {
  const spec = { filters: [{ id: 'trend_200' }], regime: { kind: 'sma' } };
  it.each([
    ['regime', 'regime'],
    [' Costs ', 'costs'],
    ['filter:trend_200', 'filters'],
    ['filters[trend_200]', 'filters'],
    ['sd', 'zones'],
    ['min_score', 'zones'],
    ['target', 'exit'],
    ['sizing', 'risk'],
    ['filter:unknown', null],
    ['momentum', null],
  ])('%s maps to %s', (component, step) => {
    expect(componentStep(component, spec)).toBe(step);
  });

  it('inherits an unchanged step from the newest earlier version that has entries, marked with it', () => {
    const regime = { kind: 'sma', length: 200 };
    const v1 = version(1, { regime }, [{ component: 'regime', source: 'HYP-0001' }]);
    const v2 = version(2, { regime, risk: { r: 1 } }, [{ component: 'risk', source: 'HYP-0002' }]);
    expect(stepProvenance('regime', v2, [v1, v2])).toEqual([{ entry: v1.provenance[0], fromVersion: 1 }]);
    const v3 = version(3, { regime: { kind: 'ema' } });
    expect(stepProvenance('regime', v3, [v1, v2, v3])).toEqual([]);
  });
});

describe('ablation order', () => {
  it('puts the baseline apart and the costliest removal first, a missing delta counting as 0', () => {
    const row = (component: string, delta: number | null) => ({ component, trades: 1, expectancyR: 0, sharpe: 0, netReturn: 0, deltaExpectancyR: delta, deltaSharpe: 0 });
    const { baseline, removed } = orderAblation([row('filter:a', -0.1), row(' Baseline (full)', 0), row('regime', null), row('min_score', -0.3)]);
    expect(baseline?.component).toBe(' Baseline (full)');
    expect(removed.map((r) => r.component)).toEqual(['min_score', 'filter:a', 'regime']);
  });
});
