// The strategy document as the builder shows it: its eight steps, where each rule came from, what
// changed between two versions, and the ablation rows against the full strategy.
import type { BacktestResults, ComponentProvenance, Strategy, StrategyVersion } from './backtestTypes';
import { humanize } from './format';
import { VERDICT_RULES } from '../generated/verdictRules';

export const STRATEGY_STATUS: Record<string, [string, string | null]> = {
  research_candidate: ['Research candidate', 'A research candidate — not validated.'],
  backtest_running: ['Backtest running', 'A backtest is running or waiting for its three independent audits.'],
  failed_validation: ['Failed validation', 'An independent audit failed or invalidated its backtest. No agent can overturn that verdict.'],
  inconclusive: [
    'Inconclusive',
    'The audits passed, but the statistics are not conclusive (too few trades, a confidence interval that includes zero, or a low deflated Sharpe).',
  ],
  passed_historical_validation: ['Passed historical validation', 'Passed its final holdout test on historical data. Historical only — not forward validated.'],
  paper_trading: ['Paper trading', 'Paper trading interface prepared — not active in this release.'],
  forward_validated: ['Forward validated', null],
};

/**
 * A strategy that passed an audited validation backtest and waits for its one final holdout: its status is still
 * a research candidate (or a running backtest, the holdout itself), and every screen reads it from here.
 */
export function isHoldoutReady(s: Pick<Strategy, 'status' | 'holdoutReady'>): boolean {
  return Boolean(s.holdoutReady) && (s.status === 'research_candidate' || s.status === 'backtest_running');
}

/**
 * A strategy's label and hint, the same on every screen that names its status: the hint of the rule that set a
 * settled status where that rule has words of its own.
 */
export function strategyStatus(s: Pick<Strategy, 'status' | 'holdoutReady'> & { statusRule?: string | null }): [string, string | null] {
  if (s.status === 'research_candidate' && isHoldoutReady(s)) {
    return [
      'Research candidate · holdout-ready',
      'Passed an audited validation backtest — eligible for one final holdout evaluation, which only the chief can request.',
    ];
  }
  const [label, hint] = STRATEGY_STATUS[s.status] ?? [humanize(s.status), null];
  const settled = s.status === 'inconclusive' || s.status === 'failed_validation';
  const ruleHint = settled ? VERDICT_RULES.find((r) => r.rule === s.statusRule)?.hint : null;
  return [label, ruleHint ?? hint];
}

export const SPEC_STEPS: [string, string, string][] = [
  ['universe', 'Market universe', 'No universe in this spec.'],
  ['regime', 'Market regime', 'No regime filter — the strategy may trade in every market regime.'],
  ['bias', 'Directional bias', 'No bias rule in this spec.'],
  ['zones', 'Supply / demand zone', 'No zone rule in this spec.'],
  ['entry', 'Entry confirmation', 'No entry rule in this spec.'],
  ['filters', 'Filters', 'No additional filters.'],
  ['risk', 'Risk', 'No risk rules in this spec.'],
  ['exit', 'Exit', 'No exit rules in this spec.'],
];

const STEP_KEYS = new Set(SPEC_STEPS.map(([key]) => key));
const KNOWN_TOP = new Set(['schema', 'name', 'description', 'costs', ...STEP_KEYS]);

export const ZONE_DEFAULTS: Record<string, unknown> = {
  atr_period: 14, leg_max_bars: 3, leg_min_atr: 1.5, base_max_bars: 3, base_max_body_ratio: 0.5,
  origin_method: 'last_opposite', rvol_period: 20, ema_fast: 20, ema_slow: 50, max_width_atr: 2,
  invalidation: 'close', invalidation_buffer_atr: 0, reaction_atr: 1, reaction_horizon: 10, max_touches: 3,
  max_age_bars: 120, merge_overlap: true, w_disp: 35, w_vol: 25, w_tight: 15, w_ema: 15, w_clean: 10,
  disp_lo: 1, disp_hi: 3, rvol_lo: 1, rvol_hi: 2.5, tight_lo: 0.3, tight_hi: 1.5, clean_lo: 0.5, clean_hi: 0.9,
};

/** Zone-detector parameters that differ from the detector's defaults. */
export function nonDefaultZoneParams(params: Record<string, unknown>): [string, unknown][] {
  return Object.entries(params).filter(([key, value]) => !(key in ZONE_DEFAULTS) || !sameValue(ZONE_DEFAULTS[key], value));
}

/** Whether a spec has a zone rule, so that its trades carry S&D scores; a spec not at hand is taken to have one. */
export function hasZoneRule(spec: Record<string, unknown> | null | undefined): boolean {
  if (!spec) return true;
  return spec.zones !== undefined && spec.zones !== null && spec.zones !== false;
}

/** Top-level keys of a spec that belong to no step. */
export function unmappedKeys(spec: Record<string, unknown>): string[] {
  return Object.keys(spec).filter((key) => !KNOWN_TOP.has(key));
}

export const ENTRY_SENTENCES: Record<string, string> = {
  confirmation_next_open: 'Market order at the next open after the confirmation',
};

/** "key = value", numbers with at most six significant digits. */
export function specValue(value: unknown): string {
  if (typeof value === 'number') return Number.isFinite(value) ? String(Number(value.toPrecision(6))) : String(value);
  if (typeof value === 'string') return value;
  return JSON.stringify(value);
}

function filterIds(spec: Record<string, unknown>): string[] {
  const filters = spec.filters;
  if (!Array.isArray(filters)) return [];
  return filters.flatMap((f) => (f && typeof f === 'object' && typeof (f as { id?: unknown }).id === 'string' ? [(f as { id: string }).id] : []));
}

const ALIASES: Record<string, string> = { zone: 'zones', sd: 'zones', min_score: 'zones', target: 'exit', stop: 'risk', sizing: 'risk' };

/** The step a provenance or ablation component belongs to, or null ("Not mapped to a step"). */
export function componentStep(component: string, spec: Record<string, unknown>): string | null {
  const name = component.trim().toLowerCase();
  if (name === 'costs' || STEP_KEYS.has(name)) return name;
  const bare = name.replace(/^filters?[.:/[]/, '').replace(/\]$/, '');
  if (filterIds(spec).some((id) => id.toLowerCase() === bare)) return 'filters';
  return ALIASES[name] ?? null;
}

/** The filter id a component names, when it names one of the spec's filters. */
export function componentFilterId(component: string, spec: Record<string, unknown>): string | null {
  const bare = component.trim().toLowerCase().replace(/^filters?[.:/[]/, '').replace(/\]$/, '');
  return filterIds(spec).find((id) => id.toLowerCase() === bare) ?? null;
}

export interface StepProvenance {
  entry: ComponentProvenance;
  /** The earlier version it was inherited from; absent for the shown version's own entries. */
  fromVersion?: number;
}

/**
 * Provenance of one step of the shown version: its own entries, else those of the newest earlier
 * version, walking back while that step's part of the document stays unchanged. Filters inherit per
 * filter id, unless the shown version has an entry for the whole filters step.
 */
export function stepProvenance(step: string, shown: StrategyVersion, versions: StrategyVersion[]): StepProvenance[] {
  const earlier = versions.filter((v) => v.version < shown.version).sort((a, b) => b.version - a.version);
  const own = shown.provenance.filter((p) => componentStep(p.component, shown.spec) === step);
  if (step !== 'filters') {
    if (own.length > 0) return own.map((entry) => ({ entry }));
    let part = JSON.stringify(shown.spec[step] ?? null);
    for (const version of earlier) {
      if (JSON.stringify(version.spec[step] ?? null) !== part) break;
      const found = version.provenance.filter((p) => componentStep(p.component, version.spec) === step);
      if (found.length > 0) return found.map((entry) => ({ entry, fromVersion: version.version }));
      part = JSON.stringify(version.spec[step] ?? null);
    }
    return [];
  }
  const result: StepProvenance[] = own.map((entry) => ({ entry }));
  if (own.some((p) => p.component.trim().toLowerCase() === 'filters')) return result;
  const filterById = (spec: Record<string, unknown>, id: string) =>
    JSON.stringify((Array.isArray(spec.filters) ? spec.filters : []).find((f) => (f as { id?: string })?.id === id) ?? null);
  for (const id of filterIds(shown.spec)) {
    if (own.some((p) => componentFilterId(p.component, shown.spec) === id)) continue;
    const part = filterById(shown.spec, id);
    for (const version of earlier) {
      if (filterById(version.spec, id) !== part) break;
      const found = version.provenance.filter((p) => componentFilterId(p.component, version.spec) === id);
      if (found.length > 0) {
        result.push(...found.map((entry) => ({ entry, fromVersion: version.version })));
        break;
      }
    }
  }
  return result;
}

// ---- version comparison ----

export interface SpecChange {
  mark: '+' | '−' | '~';
  path: string;
  detail?: string;
}

function sameValue(a: unknown, b: unknown): boolean {
  if (typeof a === 'number' && typeof b === 'number') return a === b || (Number.isNaN(a) && Number.isNaN(b));
  if (Array.isArray(a) && Array.isArray(b)) return a.length === b.length && a.every((x, i) => sameValue(x, b[i]));
  if (isObject(a) && isObject(b)) {
    const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
    return [...keys].every((k) => k in a && k in b && sameValue(a[k], b[k]));
  }
  return a === b;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** Lists whose items are all objects with distinct text ids compare item by item by id. */
function idList(list: unknown[]): string[] | null {
  if (list.length === 0 || !list.every((item) => isObject(item) && typeof item.id === 'string')) return null;
  const ids = list.map((item) => (item as { id: string }).id);
  return new Set(ids).size === ids.length ? ids : null;
}

const isPlain = (v: unknown) => v === null || ['string', 'number', 'boolean'].includes(typeof v);
const join = (path: string, key: string) => (path === 'spec' ? key : `${path}.${key}`);

function compare(before: unknown, after: unknown, path: string, out: SpecChange[]): void {
  if (sameValue(before, after)) return;
  if (isObject(before) && isObject(after)) {
    const keys = [...new Set([...Object.keys(before), ...Object.keys(after)])];
    for (const key of keys) {
      if (!(key in before)) out.push({ mark: '+', path: join(path, key) });
      else if (!(key in after)) out.push({ mark: '−', path: join(path, key) });
      else compare(before[key], after[key], join(path, key), out);
    }
    return;
  }
  if (Array.isArray(before) && Array.isArray(after)) {
    const a = idList(before);
    const b = idList(after);
    if (a && b) {
      const oldById = new Map(before.map((item) => [(item as { id: string }).id, item]));
      const newById = new Map(after.map((item) => [(item as { id: string }).id, item]));
      for (const id of b) if (!oldById.has(id)) out.push({ mark: '+', path: `${path}[${id}]` });
      for (const id of a) if (!newById.has(id)) out.push({ mark: '−', path: `${path}[${id}]` });
      for (const id of b) if (oldById.has(id)) compare(oldById.get(id), newById.get(id), `${path}[${id}]`, out);
      const common = a.filter((id) => newById.has(id));
      const commonNew = b.filter((id) => oldById.has(id));
      if (common.some((id, i) => id !== commonNew[i])) out.push({ mark: '~', path: `${path} (order)` });
      return;
    }
    if (before.every(isPlain) && after.every(isPlain)) {
      const added = after.filter((v) => !before.some((w) => sameValue(v, w)));
      const removed = before.filter((v) => !after.some((w) => sameValue(v, w)));
      const parts = [...added.map((v) => `+${specValue(v)}`), ...removed.map((v) => `−${specValue(v)}`)];
      out.push({ mark: '~', path, detail: parts.length ? parts.join(', ') : 'order' });
      return;
    }
    const length = Math.max(before.length, after.length);
    for (let i = 0; i < length; i++) {
      if (i >= before.length) out.push({ mark: '+', path: `${path}[${i}]` });
      else if (i >= after.length) out.push({ mark: '−', path: `${path}[${i}]` });
      else compare(before[i], after[i], `${path}[${i}]`, out);
    }
    return;
  }
  out.push({ mark: '~', path, detail: `${specValue(before)} → ${specValue(after)}` });
}

/** The changes from one strategy document to the next. */
export function specChanges(before: Record<string, unknown>, after: Record<string, unknown>): SpecChange[] {
  const out: SpecChange[] = [];
  compare(before, after, 'spec', out);
  return out;
}

// ---- ablation ----

export type AblationRow = NonNullable<BacktestResults['ablation']>[number];

export const isBaseline = (row: AblationRow) => row.component.trim().toLowerCase().startsWith('baseline');

/** What a removed component is: a filter, the regime filter, the score threshold, or another part. */
export function ablationKind(component: string): string {
  const name = component.trim();
  if (/^filter:/i.test(name)) return `Filter ${name.slice(name.indexOf(':') + 1)}`;
  if (name.toLowerCase() === 'regime') return 'Regime filter';
  if (name.toLowerCase() === 'min_score') return 'Score threshold set to 0';
  return `Component ${name}`;
}

/** The full strategy first, then the removed components, costliest removal first. */
export function orderAblation(rows: AblationRow[]): { baseline: AblationRow | null; removed: AblationRow[] } {
  const baseline = rows.find(isBaseline) ?? null;
  const removed = rows.filter((row) => !isBaseline(row)).sort((a, b) => (a.deltaExpectancyR ?? 0) - (b.deltaExpectancyR ?? 0));
  return { baseline, removed };
}

/** The run whose results give a version's ablation: the best run if eligible, else the newest eligible. */
export function ablationSource<T extends { id: string; strategyVersionId: string; hasResults: boolean; status: string; verdict: string; createdAt: string }>(
  runs: T[],
  versionId: string,
  bestBacktestId: string | null,
): T | null {
  const eligible = runs.filter((r) => r.strategyVersionId === versionId && r.hasResults && r.status === 'done' && r.verdict !== 'invalid');
  return eligible.find((r) => r.id === bestBacktestId) ?? [...eligible].sort((a, b) => (a.createdAt < b.createdAt ? 1 : -1))[0] ?? null;
}
