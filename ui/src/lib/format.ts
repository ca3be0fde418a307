// Small text helpers shared by the screens: typed links, labels of hosts and folders, relative times.

const SCHEME = /^([a-z][a-z0-9+.-]*):/i;
// "example.com:8080" and "localhost:3000" look like a scheme followed by a path, but they are a host
// with a port: only a dotted name or localhost before ":digits" is read that way.
const HOST_WITH_PORT = /^([a-z][a-z0-9+.-]*):\d+(?:[/?#]|$)/i;

function startsWithScheme(text: string): boolean {
  if (!SCHEME.test(text)) return false;
  const port = HOST_WITH_PORT.exec(text);
  if (port && (port[1].includes('.') || port[1].toLowerCase() === 'localhost')) return false;
  return true;
}

/** A typed link in canonical form, "https://" added when it names no scheme; null when it is no usable link. */
export function normalizeUrl(input: string): string | null {
  const text = input.trim();
  if (!text) return null;
  const candidate = startsWithScheme(text) ? text : `https://${text}`;
  let url: URL;
  try {
    url = new URL(candidate);
  } catch {
    return null;
  }
  if (url.protocol === 'http:' || url.protocol === 'https:') {
    if (!url.hostname.includes('.') && url.hostname !== 'localhost') return null;
  }
  return url.href;
}

export function hostLabel(url: string): string {
  try {
    const host = new URL(url).host;
    return host ? host.replace(/^www\./i, '') : url;
  } catch {
    return url;
  }
}

export function folderLabel(path: string): string {
  const trimmed = path.replace(/[/\\]+$/, '');
  const segment = trimmed.split(/[/\\]/).pop() ?? '';
  return segment || path;
}

type TimeInput = string | number | Date | null | undefined;

function toDate(value: TimeInput): Date | null {
  if (value === null || value === undefined || value === '') return null;
  const date = value instanceof Date ? new Date(value.getTime()) : new Date(value);
  return Number.isFinite(date.getTime()) ? date : null;
}

function startOfDay(date: Date): Date {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate());
}

/** Local midnights between two times: 1 when `later` is on the day after `earlier`. */
function dayDifference(later: Date, earlier: Date): number {
  return Math.round((startOfDay(later).getTime() - startOfDay(earlier).getTime()) / 86_400_000);
}

/** A time of day as the locale writes it (the page's own without one): "07:05" in British English, "7:05 AM"
 * in American English. Every screen that shows a time of day writes it through this one formatter. */
export function clockTime(date: Date, locale?: string): string {
  return date.toLocaleTimeString(locale, { timeStyle: 'short' });
}

function shortDate(date: Date, now: Date): string {
  const options: Intl.DateTimeFormatOptions = { day: 'numeric', month: 'short' };
  if (date.getFullYear() !== now.getFullYear()) options.year = 'numeric';
  return new Intl.DateTimeFormat('en-GB', options).format(date);
}

function shortWeekday(date: Date): string {
  return new Intl.DateTimeFormat('en-GB', { weekday: 'short' }).format(date);
}

export function formatAgo(value: TimeInput, nowInput: TimeInput = Date.now()): string {
  const date = toDate(value);
  const now = toDate(nowInput) ?? new Date();
  if (!date) return '';
  const diff = now.getTime() - date.getTime();
  if (diff < 45_000) return 'just now';
  if (diff < 3_600_000) return `${Math.max(1, Math.round(diff / 60_000))} min ago`;
  const days = dayDifference(now, date);
  if (days <= 0) return `${Math.round(diff / 3_600_000)} h ago`;
  if (days === 1) return 'yesterday';
  if (days <= 6) return `${days} d ago`;
  return shortDate(date, now);
}

/**
 * How long ago a time was, as the settings screens say it: "Just now" under 45 s, "5 minutes ago" under an hour,
 * "2 hours ago" under a day, then the day and short month; "Never" without a time, "Unknown" when unreadable.
 */
export function relativeTimeLabel(value: string | null | undefined, nowInput: TimeInput = Date.now()): string {
  if (value === null || value === undefined || value === '') return 'Never';
  const date = toDate(value);
  if (!date) return 'Unknown';
  const now = toDate(nowInput) ?? new Date();
  const diff = now.getTime() - date.getTime();
  if (diff < 45_000) return 'Just now';
  const relative = new Intl.RelativeTimeFormat('en', { numeric: 'auto' });
  if (diff < 3_600_000) return relative.format(-Math.min(59, Math.max(1, Math.round(diff / 60_000))), 'minute');
  if (diff < 86_400_000) return relative.format(-Math.min(23, Math.max(1, Math.round(diff / 3_600_000))), 'hour');
  return new Intl.DateTimeFormat('en-GB', { day: 'numeric', month: 'short' }).format(date);
}

/** How far off a time is: "now", "in 5 min", "today 21:00", "tomorrow 07:00", a weekday or a date. With
 * `shownAt`, the local date and time the core's clock shows for it ("2026-03-16T21:00:00"), the day and the
 * time of day are the core's, whatever zone the page itself runs in. */
export function formatUntil(value: TimeInput, nowInput: TimeInput = Date.now(), locale?: string, shownAt?: string | null): string {
  const date = toDate(value);
  const now = toDate(nowInput) ?? new Date();
  if (!date) return '';
  const diff = date.getTime() - now.getTime();
  if (diff <= 30_000) return 'now';
  const minutes = Math.max(1, Math.round(diff / 60_000));
  if (diff < 3_600_000) return `in ${minutes} min`;
  const clock = (shownAt && coreClock(date, now, shownAt, locale)) || pageClock(date, now, locale);
  if (clock.days <= 0) {
    if (diff < 3 * 3_600_000) {
      const h = Math.floor(minutes / 60);
      const m = minutes % 60;
      if (h === 0) return `in ${m} min`;
      return m === 0 ? `in ${h} h` : `in ${h} h ${m} min`;
    }
    return `today ${clock.time}`;
  }
  if (clock.days === 1) return `tomorrow ${clock.time}`;
  if (clock.days <= 6) return `${clock.weekday()} ${clock.time}`;
  return `${clock.date()} ${clock.time}`;
}

interface ShownClock {
  days: number;
  time: string;
  weekday: () => string;
  date: () => string;
}

function pageClock(date: Date, now: Date, locale?: string): ShownClock {
  return {
    days: dayDifference(date, now),
    time: clockTime(date, locale),
    weekday: () => shortWeekday(date),
    date: () => shortDate(date, now),
  };
}

// The core's local time written as UTC fields, and now moved by the same offset from UTC.
function coreClock(date: Date, now: Date, shownAt: string, locale?: string): ShownClock | null {
  if (!/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}$/.test(shownAt)) return null;
  const shown = new Date(`${shownAt}Z`);
  if (!Number.isFinite(shown.getTime())) return null;
  const shownNow = new Date(now.getTime() + shown.getTime() - date.getTime());
  const day = (d: Date) => Math.floor(d.getTime() / 86_400_000);
  const utc = { timeZone: 'UTC' } as const;
  return {
    days: day(shown) - day(shownNow),
    time: shown.toLocaleTimeString(locale, { timeStyle: 'short', ...utc }),
    weekday: () => new Intl.DateTimeFormat('en-GB', { weekday: 'short', ...utc }).format(shown),
    date: () =>
      new Intl.DateTimeFormat('en-GB', {
        day: 'numeric',
        month: 'short',
        ...utc,
        ...(shown.getUTCFullYear() !== shownNow.getUTCFullYear() ? { year: 'numeric' } : {}),
      }).format(shown),
  };
}

export interface DueLabel {
  label: string;
  overdue: boolean;
  soon: boolean;
}

export function dueLabel(value: string, nowInput: TimeInput = Date.now()): DueLabel {
  const now = toDate(nowInput) ?? new Date();
  const day = /^(\d{4})-(\d{2})-(\d{2})/.exec(value);
  let date: Date | null = null;
  if (day) {
    const [y, m, d] = [Number(day[1]), Number(day[2]), Number(day[3])];
    const local = new Date(y, m - 1, d);
    if (local.getFullYear() === y && local.getMonth() === m - 1 && local.getDate() === d) date = local;
  }
  date ??= toDate(value);
  if (!date) return { label: value, overdue: false, soon: false };
  const days = dayDifference(date, now);
  let label: string;
  if (days === 0) label = 'Today';
  else if (days === 1) label = 'Tomorrow';
  else if (days === -1) label = 'Yesterday';
  else if (days >= 2 && days <= 6) label = shortWeekday(date);
  else label = shortDate(date, now);
  return { label, overdue: days < 0, soon: days === 0 || days === 1 };
}
