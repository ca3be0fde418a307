// The credits screen's arithmetic: the cloud records as the UI reads them, the display currency, amounts
// in that currency, and the purchase amounts rounded to figures people would choose.

export interface AutoTopup {
  enabled: boolean;
  thresholdUsd: number;
  amountUsd: number;
}

export interface CloudAccount {
  balanceUsd: number;
  paymentsMode?: string;
  isAdmin?: boolean;
  autoTopup?: AutoTopup;
}

export interface Activity {
  kind: string;
  at: string;
  amountUsd: number;
}

export interface AccountAnswer {
  account: CloudAccount;
  recent?: Activity[];
}

export interface ChatPrice {
  id: string;
  label: string;
  inputPerMillionUsd: number;
  outputPerMillionUsd: number;
}

export interface PriceList {
  currency?: { rates?: Record<string, number> };
  prices?: { chat?: ChatPrice[]; voice?: { id: string; perThousandCharsUsd: number }[] };
}

export const CURRENCY_STORAGE = 'orvo.currency';
export const BASE_PURCHASES_USD = [5, 10, 25, 50];
export const TOPUP_THRESHOLDS_USD = [1, 2, 5, 10];
export const TOPUP_AMOUNTS_USD = [5, 10, 20, 50];
export const RECENT_SHOWN = 15;

const EURO_LANGUAGES = ['de', 'fr', 'it', 'es', 'nl', 'sk', 'pt', 'fi', 'el', 'et', 'lv', 'lt', 'sl'];
const FIRST_CURRENCIES = ['USD', 'EUR', 'CZK', 'GBP', 'PLN', 'CHF'];

const ACTIVITY_LABELS: Record<string, string> = {
  purchase: 'Credits bought',
  auto_topup: 'Automatic top-up',
  chat: 'Claude',
  voice: "Orvo's voice",
  speech: 'Speech recognition',
  adjust: 'Adjustment',
};

export function activityLabel(kind: string): string {
  return ACTIVITY_LABELS[kind] ?? kind;
}

/** The currency a browser language suggests. */
export function currencyForLanguage(language: string): string {
  const lang = language.toLowerCase();
  if (lang.startsWith('cs')) return 'CZK';
  if (lang.startsWith('pl')) return 'PLN';
  if (lang === 'en-gb') return 'GBP';
  if (EURO_LANGUAGES.some((prefix) => lang.startsWith(prefix))) return 'EUR';
  return 'USD';
}

export function storedOrDefaultCurrency(stored: string | null, language: string): string {
  return stored || currencyForLanguage(language);
}

/** The code and rate amounts are shown in: a code without a rate falls back to US dollars. */
export function displayRate(code: string, prices: PriceList | null): { code: string; rate: number } {
  const rates = prices?.currency?.rates ?? {};
  const rate = rates[code];
  if (typeof rate === 'number' && rate > 0) return { code, rate };
  return { code: 'USD', rate: 1 };
}

/** USD and the usual currencies present in the rates first (USD always), then the rest alphabetically. */
export function currencyChoices(prices: PriceList | null): string[] {
  const codes = Object.keys(prices?.currency?.rates ?? {});
  const first = FIRST_CURRENCIES.filter((code) => code === 'USD' || codes.includes(code));
  const rest = codes.filter((code) => !FIRST_CURRENCIES.includes(code)).sort();
  return [...first, ...rest];
}

/** Dollars shown in the display currency, with at most two decimals (none for a whole figure). */
export function formatMoney(usd: number, code: string, rate: number, locale?: string): string {
  const value = usd * rate;
  const whole = Math.abs(value - Math.round(value)) < 1e-9;
  return new Intl.NumberFormat(locale, {
    style: 'currency',
    currency: code,
    minimumFractionDigits: whole ? 0 : 2,
    maximumFractionDigits: 2,
  }).format(whole ? Math.round(value) : value);
}

/** A value rounded to 1, 2, 2.5, 5 or 10 times the power of ten at or below it. */
export function roundFigure(value: number): number {
  if (!(value > 0)) return 0;
  let t = 1;
  while (t * 10 <= value) t *= 10;
  while (t > value) t /= 10;
  const n = value / t;
  const step = n < 1.5 ? 1 : n < 2.25 ? 2 : n < 3.75 ? 2.5 : n < 7.5 ? 5 : 10;
  return t * step;
}

export function roundCents(usd: number): number {
  return Math.round(usd * 100) / 100;
}

/** The purchase buttons: the local figure shown and the dollars it costs, rounded to cents. */
export function purchaseOptions(rate: number): { local: number; usd: number }[] {
  return BASE_PURCHASES_USD.map((usd) => {
    const local = roundFigure(usd * rate);
    return { local, usd: roundCents(local / rate) };
  });
}

export function signedAmount(usd: number, code: string, rate: number, locale?: string): string {
  return `${usd < 0 ? '\u2212' : '+'}${formatMoney(Math.abs(usd), code, rate, locale)}`;
}
