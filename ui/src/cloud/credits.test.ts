import { describe, expect, it } from 'vitest';
import { currencyChoices, currencyForLanguage, displayRate, formatMoney, purchaseOptions, roundFigure, signedAmount } from './credits';

describe('credits arithmetic', () => {
  it('buys round local figures and sends their dollar price in cents', () => {
    expect(purchaseOptions(23.4)).toEqual([
      { local: 100, usd: 4.27 },
      { local: 250, usd: 10.68 },
      { local: 500, usd: 21.37 },
      { local: 1000, usd: 42.74 },
    ]);
    expect(purchaseOptions(1)).toEqual([
      { local: 5, usd: 5 },
      { local: 10, usd: 10 },
      { local: 25, usd: 25 },
      { local: 50, usd: 50 },
    ]);
  });

  it('rounds to 1, 2, 2.5, 5 or 10 times a power of ten', () => {
    const cases: [number, number][] = [
      [1, 1], [1.49, 1], [1.5, 2], [2.24, 2], [2.25, 2.5], [3.74, 2.5], [3.75, 5], [7.49, 5], [7.5, 10],
      [1000, 1000], [999, 1000], [0.46, 0.5], [117, 100], [4.6, 5],
    ];
    for (const [value, figure] of cases) expect(roundFigure(value)).toBeCloseTo(figure, 9);
  });

  it('picks the currency from the language', () => {
    const cases: [string, string][] = [
      ['cs-CZ', 'CZK'], ['cs', 'CZK'], ['pl-PL', 'PLN'], ['en-GB', 'GBP'], ['en-gb', 'GBP'], ['en-GBX', 'USD'],
      ['de-AT', 'EUR'], ['sl', 'EUR'], ['fi-FI', 'EUR'], ['en-US', 'USD'], ['ja', 'USD'], ['', 'USD'],
    ];
    for (const [language, code] of cases) expect(currencyForLanguage(language)).toBe(code);
  });

  it('falls back to US dollars for a code without a rate', () => {
    const prices = { currency: { rates: { USD: 1, CZK: 23.4 } } };
    expect(displayRate('CZK', prices)).toEqual({ code: 'CZK', rate: 23.4 });
    expect(displayRate('EUR', prices)).toEqual({ code: 'USD', rate: 1 });
    expect(displayRate('USD', null)).toEqual({ code: 'USD', rate: 1 });
  });

  it('lists the usual currencies first, then the rest alphabetically', () => {
    const rates = { SEK: 10, CHF: 0.9, AUD: 1.5, CZK: 23, USD: 1, EUR: 0.92 };
    expect(currencyChoices({ currency: { rates } })).toEqual(['USD', 'EUR', 'CZK', 'CHF', 'AUD', 'SEK']);
    expect(currencyChoices(null)).toEqual(['USD']);
  });

  it('formats amounts with at most two decimals and a sign', () => {
    expect(formatMoney(1.5, 'USD', 1, 'en-US')).toBe('$1.50');
    expect(formatMoney(10, 'USD', 1, 'en-US')).toBe('$10');
    expect(formatMoney(1.23456, 'USD', 1, 'en-US')).toBe('$1.23');
    expect(formatMoney(1000, 'CZK', 1, 'en-US').replace(/\s/g, ' ')).toBe('CZK 1,000');
    expect(signedAmount(-2, 'USD', 1, 'en-US')).toBe('\u2212$2');
    expect(signedAmount(2.5, 'USD', 1, 'en-US')).toBe('+$2.50');
  });
});
