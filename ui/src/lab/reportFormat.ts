// Number texts of the backtest report. A missing or non-finite value shows "—"; a value that rounds
// to zero never shows a negative sign.

import { DASH } from './format';

export { DASH };

const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

function fixed(value: number, digits: number): string {
  const text = value.toFixed(digits);
  return /^-0(\.0*)?$/.test(text) ? text.slice(1) : text;
}

/** A fraction as a percentage: 0.1234 reads "12.34 %", "+12.34 %" when signed. */
export function pct(value: unknown, digits = 2, signed = false): string {
  if (!finite(value)) return DASH;
  const text = fixed(value * 100, digits);
  return `${signed && !text.startsWith('-') && Number(text) !== 0 ? '+' : ''}${text} %`;
}

/** An R multiple, always signed: "+0.42 R". */
export function rText(value: unknown, digits = 2): string {
  if (!finite(value)) return DASH;
  const text = fixed(value, digits);
  return `${!text.startsWith('-') && Number(text) !== 0 ? '+' : ''}${text} R`;
}

export function num(value: unknown, digits = 2): string {
  return finite(value) ? fixed(value, digits) : DASH;
}

/** A difference, always signed like the R differences beside it: "+0.19", "-0.40", "0.00". */
export function signedNum(value: unknown, digits = 2): string {
  if (!finite(value)) return DASH;
  const text = fixed(value, digits);
  return `${!text.startsWith('-') && Number(text) !== 0 ? '+' : ''}${text}`;
}

/**
 * A probability (a deflated Sharpe, a PBO, a p-value): three significant digits (two decimals at least), and at its ends a bound
 * rather than a rounding that reads as certainty ("< 0.0001" for 1.49e-50, "> 0.9999" for 0.99999999).
 */
export function probability(value: unknown): string {
  if (!finite(value)) return DASH;
  if (value <= 0) return '0';
  if (value >= 1) return '1';
  if (value < 0.0001) return '< 0.0001';
  if (value > 0.9999) return '> 0.9999';
  const short = Number(value.toPrecision(3));
  const text = short < 1 ? String(short) : String(Number(value.toFixed(4)));
  return text.length < 4 ? Number(text).toFixed(2) : text;
}

/** US dollars, with cents unless asked otherwise. */
export function money(value: unknown, cents = true): string {
  if (!finite(value)) return DASH;
  const rounded = Number(fixed(value, cents ? 2 : 0));
  const text = Math.abs(rounded).toLocaleString('en-US', {
    minimumFractionDigits: cents ? 2 : 0,
    maximumFractionDigits: cents ? 2 : 0,
  });
  return `${rounded < 0 ? '-' : ''}$${text}`;
}

/** A price: at most six significant digits, as the spec values are shown. */
export function price(value: unknown): string {
  if (!finite(value)) return DASH;
  return Math.abs(value) >= 1000 ? fixed(value, 2) : String(Number(value.toPrecision(6)));
}

/** A volume: whole units with thousands separators. */
export function volume(value: unknown): string {
  return finite(value) ? Math.round(value).toLocaleString('en-US') : DASH;
}

export function dateOnly(value: string | null | undefined): string {
  return value ? value.slice(0, 10) : DASH;
}

/** A parameter value as a spec writes it: at most six significant digits, no padding ("5", "0.25"). */
export function specNumber(value: unknown): string {
  return finite(value) ? String(Number(value.toPrecision(6))) : DASH;
}

/** A fraction read as a percentile: 0.5 reads "50th percentile", 0.973 "97th percentile". */
export function percentile(value: unknown): string {
  if (!finite(value)) return DASH;
  const n = Math.min(100, Math.max(0, Math.round(value * 100)));
  const tens = n % 100;
  const suffix = tens >= 11 && tens <= 13 ? 'th' : ['th', 'st', 'nd', 'rd'][n % 10] ?? 'th';
  return `${n}${suffix} percentile`;
}

/** The metrics of a `MetricSet` by key: their names in the report, and each value as the report writes it. */
export const METRIC_NAMES: Record<string, string> = {
  netReturn: 'Net return',
  cagr: 'CAGR',
  sharpe: 'Sharpe',
  sortino: 'Sortino',
  calmar: 'Calmar',
  maxDrawdown: 'Max drawdown',
  profitFactor: 'Profit factor',
  winRate: 'Win rate',
  avgWin: 'Avg win',
  avgLoss: 'Avg loss',
  expectancyR: 'Expectancy',
  trades: 'Trades',
};

export function metricText(key: string, value: unknown): string {
  switch (key) {
    case 'netReturn':
    case 'cagr':
      return pct(value);
    case 'maxDrawdown':
      return pct(finite(value) ? -Math.abs(value) : value);
    case 'winRate':
      return pct(value, 1);
    case 'avgWin':
    case 'expectancyR':
      return rText(value);
    case 'avgLoss':
      return rText(finite(value) ? -Math.abs(value) : value);
    case 'trades':
      return num(value, 0);
    default:
      return num(value);
  }
}

/** Where a metric changes meaning (a loss below, a gain above), or null for a metric read as more or less. */
export function metricCentre(key: string): number | null {
  if (key === 'profitFactor') return 1;
  return ['netReturn', 'cagr', 'sharpe', 'sortino', 'calmar', 'expectancyR'].includes(key) ? 0 : null;
}

/**
 * A worker's sentence with its long decimals rounded for reading ("Deflated Sharpe ratio 0.7316851955670183"
 * reads "… 0.732", 1.49e-50 "< 0.0001" and 0.99999999 "> 0.9999"); numbers with four decimals or fewer stay as
 * written, and so do large ones in exponent form.
 */
export function readableNumbers(text: string): string {
  return text.replace(/-?\d+(?:\.\d+)?[eE][-+]?\d+|-?\d+\.\d{5,}/g, (match) => {
    const value = Number(match);
    if (!Number.isFinite(value)) return match;
    const size = Math.abs(value);
    if (size >= 1) return /[eE]/.test(match) ? match : fixed(value, 2);
    return value < 0 ? (size < 0.0001 ? '> -0.0001' : `-${probability(size)}`) : probability(value);
  });
}
