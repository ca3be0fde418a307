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
