import { describe, expect, it } from 'vitest';
import { dueLabel, folderLabel, formatAgo, formatUntil, hostLabel, normalizeUrl, relativeTimeLabel } from './format';

describe('normalizeUrl', () => {
  it.each([
    ['example.com', 'https://example.com/'],
    ['  Example.COM/Path?q=1  ', 'https://example.com/Path?q=1'],
    ['localhost', 'https://localhost/'],
    ['localhost:3000', 'https://localhost:3000/'],
    ['localhost:3000/api', 'https://localhost:3000/api'],
    ['example.com:8080', 'https://example.com:8080/'],
    ['docs.example.com:8443/guide#top', 'https://docs.example.com:8443/guide#top'],
    ['HTTP://Example.com', 'http://example.com/'],
    ['https://intranet', null],
    ['intranet', null],
    ['mailto:ada@example.com', 'mailto:ada@example.com'],
    ['tel:5551234', 'tel:5551234'],
    ['', null],
    ['   ', null],
    ['http://', null],
    ['https://exa mple.com', null],
  ])('%j gives %j', (input, expected) => {
    expect(normalizeUrl(input)).toBe(expected);
  });
});

describe('labels', () => {
  it.each([
    ['https://www.example.com/x', 'example.com'],
    ['https://localhost:3000/', 'localhost:3000'],
    ['not a url', 'not a url'],
    ['mailto:ada@example.com', 'mailto:ada@example.com'],
  ])('hostLabel(%j) = %j', (input, expected) => expect(hostLabel(input)).toBe(expected));

  it.each([
    ['/home/ada/projects/orvo/', 'orvo'],
    ['C:\\Users\\Ada\\Work\\\\', 'Work'],
    ['relative', 'relative'],
    ['/', '/'],
  ])('folderLabel(%j) = %j', (input, expected) => expect(folderLabel(input)).toBe(expected));
});

// Local times, so the cases hold in any time zone.
const at = (d: number, h: number, m = 0, s = 0, month = 2, year = 2026) => new Date(year, month, d, h, m, s);
const now = at(11, 12, 0);

describe('formatAgo', () => {
  it.each([
    ['44 s ago', at(11, 11, 59, 16), 'just now'],
    ['46 s ago', at(11, 11, 59, 14), '1 min ago'],
    ['20 min ago', at(11, 11, 40), '20 min ago'],
    ['90 min ago, same day', at(11, 10, 30), '2 h ago'],
    ['yesterday late', at(10, 23, 0), 'yesterday'],
    ['three days back', at(8, 12, 0), '3 d ago'],
    ['a week back', at(4, 12, 0), '4 Mar'],
    ['last year', at(4, 12, 0, 0, 2, 2025), '4 Mar 2025'],
  ])('%s', (_name, time, expected) => expect(formatAgo(time, now)).toBe(expected));

  it('gives nothing for a missing or unreadable time', () => {
    expect(formatAgo(null, now)).toBe('');
    expect(formatAgo('soon', now)).toBe('');
  });
});

describe('relativeTimeLabel', () => {
  it.each([
    ['no time', null, 'Never'],
    ['an unreadable time', 'soon', 'Unknown'],
    ['44 s ago', at(11, 11, 59, 16).toISOString(), 'Just now'],
    ['a minute ago', at(11, 11, 59, 0).toISOString(), '1 minute ago'],
    ['20 min ago', at(11, 11, 40).toISOString(), '20 minutes ago'],
    ['90 min ago', at(11, 10, 30).toISOString(), '2 hours ago'],
    ['yesterday, 13 h ago', at(10, 23, 0).toISOString(), '13 hours ago'],
    ['a week back', at(4, 12, 0).toISOString(), '4 Mar'],
  ])('%s', (_name, time, expected) => expect(relativeTimeLabel(time, now)).toBe(expected));
});

describe('formatUntil', () => {
  it.each([
    ['20 s ahead', at(11, 12, 0, 20), 'now'],
    ['in the past', at(11, 11, 0), 'now'],
    ['10 min ahead', at(11, 12, 10), 'in 10 min'],
    ['2 h 5 min ahead', at(11, 14, 5), 'in 2 h 5 min'],
    ['exactly 2 h ahead', at(11, 14, 0), 'in 2 h'],
    ['later today', at(11, 18, 30), 'today 18:30'],
    ['tomorrow', at(12, 7, 5), 'tomorrow 07:05'],
    ['in four days', at(15, 9, 0), 'Sun 09:00'],
    ['next month', at(20, 9, 0, 0, 3), '20 Apr 09:00'],
  ])('%s', (_name, time, expected) => expect(formatUntil(time, now, 'en-GB')).toBe(expected));

  // The time of day follows the locale's clock, as a message's time does.
  it.each([
    ['en-US', at(11, 18, 30), 'today 6:30 PM'],
    ['en-US', at(12, 7, 5), 'tomorrow 7:05 AM'],
    ['en-US', at(12, 0, 5), 'tomorrow 12:05 AM'],
    ['en-GB', at(12, 0, 5), 'tomorrow 00:05'],
    ['de-DE', at(15, 21, 0), 'Sun 21:00'],
  ])('in %s, %s reads %j', (locale, time, expected) =>
    expect(formatUntil(time, now, locale).replace(/\u202f/g, ' ')).toBe(expected));

  // With the core's reading of the time the day and the clock are the core's, whatever the page's zone says:
  // 17:00 UTC is 21:00 on a clock four hours ahead, 01:00 the next day on one eight hours ahead, and 13:00 in
  // New York, where "now" (08:00 UTC) is still the evening before.
  it.each([
    ['four hours ahead', '2026-03-16T17:00:00.000Z', '2026-03-16T12:00:00.000Z', '2026-03-16T21:00:00', 'today 21:00'],
    ['eight hours ahead', '2026-03-16T17:00:00.000Z', '2026-03-16T12:00:00.000Z', '2026-03-17T01:00:00', 'tomorrow 01:00'],
    ['New York', '2026-03-16T17:00:00.000Z', '2026-03-16T03:00:00.000Z', '2026-03-16T13:00:00', 'tomorrow 13:00'],
    ['a week on', '2026-03-24T17:00:00.000Z', '2026-03-16T12:00:00.000Z', '2026-03-24T13:30:00', '24 Mar 13:30'],
    ['unreadable, the page reads it', at(11, 18, 30), now, 'soon', 'today 18:30'],
  ])('on the core\'s clock, %s', (_name, time, from, shown, expected) =>
    expect(formatUntil(time, from, 'en-GB', shown)).toBe(expected));
});

describe('dueLabel', () => {
  it.each([
    ['2026-03-11', { label: 'Today', overdue: false, soon: true }],
    ['2026-03-12', { label: 'Tomorrow', overdue: false, soon: true }],
    ['2026-03-10', { label: 'Yesterday', overdue: true, soon: false }],
    ['2026-03-14', { label: 'Sat', overdue: false, soon: false }],
    ['2026-02-01', { label: '1 Feb', overdue: true, soon: false }],
    ['2027-01-05T10:00:00', { label: '5 Jan 2027', overdue: false, soon: false }],
    ['whenever', { label: 'whenever', overdue: false, soon: false }],
  ])('%s', (input, expected) => expect(dueLabel(input, now)).toEqual(expected));
});
