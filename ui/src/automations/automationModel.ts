// What the automations screens say about a record and what they check before saving one: the
// summaries of triggers and actions, default names, the action kinds with their labels, the rules of
// a valid action and the tidying applied on save.
import { clockTime, hostLabel, normalizeUrl } from '../lib/format';
import type { ActionType, Automation, AutomationAction, AutomationTrigger } from './types';

export const NAME_MAX = 80;
export const ALARM_LABEL_MAX = 60;
export const TITLE_MAX = 80;
export const MESSAGE_MAX = 200;
export const INTERVAL_MAX = 1440;
export const MAX_EMAILS = 50;

/** An e-mail account of the vault as the editor offers it. */
export interface EmailAccount {
  id: string;
  title: string;
  detail: string;
}

export interface ActionKind {
  type: ActionType;
  label: string;
  hint: string;
}

/** The kinds in the order of the "Add action" menu. */
export const ACTION_KINDS: ActionKind[] = [
  { type: 'alarm', label: 'Alarm', hint: 'Full-screen alarm with a gentle chime' },
  { type: 'playYoutube', label: 'Play YouTube', hint: 'Opens a video in your browser' },
  { type: 'askMivor', label: 'Ask Orvo', hint: 'Runs a prompt and shows the answer' },
  { type: 'emailBriefing', label: 'Email briefing', hint: 'Summarizes new email' },
  { type: 'notify', label: 'Notification', hint: 'Shows a desktop notification' },
  { type: 'openUrl', label: 'Open website', hint: 'Opens a page in your browser' },
  { type: 'launchApp', label: 'Launch app', hint: 'Starts an installed app' },
];

export function actionKind(type: ActionType): ActionKind {
  return ACTION_KINDS.find((k) => k.type === type) ?? ACTION_KINDS[0];
}

export function newAction(type: ActionType, accounts: EmailAccount[]): AutomationAction {
  switch (type) {
    case 'alarm':
      return { type, label: 'Wake up' };
    case 'playYoutube':
      return { type, url: '', title: '' };
    case 'openUrl':
      return { type, url: '' };
    case 'notify':
      return { type, title: '', body: '' };
    case 'askMivor':
      return { type, prompt: '', speak: false };
    case 'emailBriefing':
      return { type, vaultEntryId: accounts[0]?.id ?? null, maxEmails: 10 };
    case 'launchApp':
      return { type, app: '' };
  }
}

/**
 * A typed time of day as "HH:MM", or null when it is none: "15:28", "15.28", "1528", "928" and "9" all
 * read as the owner means them; hours above 23 or minutes above 59 are no time.
 */
export function parseTimeOfDay(text: string): string | null {
  let typed = text.trim();
  // A 12-hour time as the locale writes one ("7:05 PM", "7 pm", "12:30am"; any space before the mark).
  const mark = /\s*([ap])\.?\s*m\.?$/i.exec(typed);
  if (mark) typed = typed.slice(0, mark.index);
  let hours: string;
  let minutes: string;
  const split = /^(\d{1,2})\s*[:.h]\s*(\d{1,2})$/.exec(typed);
  if (split) [, hours, minutes] = split;
  else if (/^\d{1,2}$/.test(typed)) [hours, minutes] = [typed, '0'];
  else if (/^\d{3,4}$/.test(typed)) [hours, minutes] = [typed.slice(0, -2), typed.slice(-2)];
  else return null;
  let h = Number(hours);
  const m = Number(minutes);
  if (mark) {
    if (h < 1 || h > 12) return null;
    h = (h % 12) + (mark[1].toLowerCase() === 'p' ? 12 : 0);
  }
  if (h > 23 || m > 59) return null;
  return `${String(h).padStart(2, '0')}:${String(m).padStart(2, '0')}`;
}

export const WEEKDAYS = [1, 2, 3, 4, 5];
export function defaultTrigger(): AutomationTrigger {
  return { type: 'daily', time: '07:00', days: [...WEEKDAYS] };
}

export function newAutomation(): Automation {
  return {
    id: '',
    name: '',
    description: '',
    enabled: true,
    trigger: defaultTrigger(),
    actions: [],
    createdAt: '',
    updatedAt: '',
    lastRun: null,
    nextRun: null,
    template: null,
  };
}

const DAY_NAMES = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'];

/** The chosen weekdays 1..7, each once, ascending; anything else is dropped. */
export function cleanDays(days: readonly number[]): number[] {
  return [...new Set(days.filter((d) => Number.isInteger(d) && d >= 1 && d <= 7))].sort((a, b) => a - b);
}

export function daysSummary(days: readonly number[]): string {
  const chosen = cleanDays(days);
  const key = chosen.join(',');
  if (chosen.length === 7) return 'Every day';
  if (key === '1,2,3,4,5') return 'Weekdays';
  if (key === '6,7') return 'Weekends';
  if (chosen.length === 0) return 'No days';
  return chosen.map((d) => DAY_NAMES[d - 1]).join(', ');
}

export function intervalSummary(minutes: number): string {
  if (minutes === 1) return 'Every minute';
  if (minutes < 60 || minutes % 60 !== 0) return `Every ${minutes} minutes`;
  if (minutes === 60) return 'Every hour';
  return `Every ${minutes / 60} hours`;
}

/** A stored "HH:MM" written as the locale writes a time of day; the text itself when it reads as none. */
export function timeOfDayLabel(time: string, locale?: string): string {
  const parsed = /^(\d{2}):(\d{2})$/.exec(time);
  if (!parsed) return time;
  const [hours, minutes] = [Number(parsed[1]), Number(parsed[2])];
  if (hours > 23 || minutes > 59) return time;
  return clockTime(new Date(2000, 0, 1, hours, minutes), locale);
}

/** A text with times of day in it ("Every evening at 18:00") with each written as the locale writes one. */
export function withLocaleTimes(text: string, locale?: string): string {
  return text.replace(/(?<![\d:.])([01]?\d|2[0-3]):([0-5]\d)(?![\d:])/g, (_match, hours: string, minutes: string) =>
    timeOfDayLabel(`${hours.padStart(2, '0')}:${minutes}`, locale),
  );
}

export function triggerSummary(trigger: AutomationTrigger, locale?: string): string {
  switch (trigger.type) {
    case 'daily': {
      const time = timeOfDayLabel(trigger.time, locale);
      return cleanDays(trigger.days).length === 0 ? `At ${time} · no days selected` : `${daysSummary(trigger.days)} at ${time}`;
    }
    case 'onStartup':
      return 'On startup';
    case 'interval':
      return intervalSummary(trigger.minutes);
  }
}

const quoted = (text: string) => `“${text}”`;

export function actionSummary(action: AutomationAction): string {
  switch (action.type) {
    case 'alarm':
      return action.label.trim() ? `Alarm ${quoted(action.label.trim())}` : 'Alarm';
    case 'playYoutube':
      return action.title.trim() ? `Play ${quoted(action.title.trim())}` : 'Play YouTube';
    case 'openUrl':
      return `Open ${hostLabel(action.url)}`;
    case 'notify':
      return action.title.trim() ? `Notify ${quoted(action.title.trim())}` : 'Notification';
    case 'askMivor':
      return action.speak ? 'Ask Orvo and read aloud' : 'Ask Orvo';
    case 'emailBriefing':
      return 'Email briefing';
    case 'launchApp':
      return action.app.trim() ? `Launch ${action.app.trim()}` : 'Launch app';
  }
}

export function actionsSummary(actions: readonly AutomationAction[]): string {
  return actions.length === 0 ? 'No actions' : actions.map(actionSummary).join(' · ');
}

/** The action that speaks for the automation: its first alarm, else its first action. */
export function primaryAction(actions: readonly AutomationAction[]): AutomationAction | null {
  return actions.find((a) => a.type === 'alarm') ?? actions[0] ?? null;
}

export function hasAlarm(automation: Pick<Automation, 'actions'>): boolean {
  return automation.actions.some((a) => a.type === 'alarm');
}

export function defaultName(actions: readonly AutomationAction[]): string {
  const action = primaryAction(actions);
  if (!action) return 'Untitled automation';
  switch (action.type) {
    case 'alarm':
      return action.label.trim() || 'Alarm';
    case 'playYoutube':
      return action.title.trim() ? `Play ${action.title.trim()}` : 'Play music';
    case 'openUrl':
      return `Open ${hostLabel(action.url)}`;
    case 'notify':
      return action.title.trim() || 'Reminder';
    case 'askMivor':
      return 'Ask Orvo';
    case 'emailBriefing':
      return 'Email briefing';
    case 'launchApp':
      return action.app.trim() ? `Open ${action.app.trim()}` : 'Launch app';
  }
}

/** What is missing from an action, or null when it can be saved. */
export function actionProblem(action: AutomationAction, accounts: readonly EmailAccount[]): string | null {
  switch (action.type) {
    case 'alarm':
      return null;
    case 'playYoutube':
      return normalizeUrl(action.url) ? null : 'Paste a YouTube link.';
    case 'openUrl':
      return normalizeUrl(action.url) ? null : 'Enter a web address.';
    case 'notify':
      return action.title.trim() ? null : 'Give the notification a title.';
    case 'askMivor':
      return action.prompt.trim() ? null : 'Write what Orvo should do.';
    case 'emailBriefing':
      if (accounts.length === 0) return 'Add an email account in the Vault first.';
      if (!accounts.some((a) => a.id === action.vaultEntryId)) return 'Choose an email account.';
      return Number.isFinite(action.maxEmails) && action.maxEmails >= 1 && action.maxEmails <= MAX_EMAILS
        ? null
        : 'Pick between 1 and 50 emails.';
    case 'launchApp':
      return action.app.trim() ? null : 'Choose an app.';
  }
}

export function tidyAction(action: AutomationAction): AutomationAction {
  switch (action.type) {
    case 'alarm':
      return { ...action, label: action.label.trim() || 'Alarm' };
    case 'playYoutube':
      return { ...action, url: normalizeUrl(action.url) ?? action.url.trim(), title: action.title.trim() };
    case 'openUrl':
      return { ...action, url: normalizeUrl(action.url) ?? action.url.trim() };
    case 'notify':
      return { ...action, title: action.title.trim(), body: action.body.trim() };
    case 'askMivor':
      return { ...action, prompt: action.prompt.trim() };
    case 'emailBriefing':
      return { ...action, maxEmails: Math.round(action.maxEmails) };
    case 'launchApp':
      return { ...action, app: action.app.trim() };
  }
}

export interface Draft {
  name: string;
  trigger: AutomationTrigger;
  actions: AutomationAction[];
}

export type DraftCheck =
  | { ok: true; name: string; trigger: AutomationTrigger; actions: AutomationAction[] }
  | { ok: false; error: string };

const TIME = /^\d{2}:\d{2}$/;

/** The editor's checks in their order; on success the name, trigger and actions as they are stored. */
export function checkDraft(draft: Draft, accounts: readonly EmailAccount[]): DraftCheck {
  let trigger = draft.trigger;
  if (trigger.type === 'daily') {
    if (!TIME.test(trigger.time)) return { ok: false, error: 'Pick a time.' };
    const days = cleanDays(trigger.days);
    if (days.length === 0) return { ok: false, error: 'Pick at least one day.' };
    trigger = { ...trigger, days };
  } else if (trigger.type === 'interval') {
    const minutes = trigger.minutes;
    if (!Number.isFinite(minutes) || minutes < 1 || minutes > INTERVAL_MAX) {
      return { ok: false, error: 'Repeat every 1 to 1440 minutes.' };
    }
    trigger = { ...trigger, minutes: Math.round(minutes) };
  }
  if (draft.actions.length === 0) return { ok: false, error: 'Add at least one action.' };
  if (draft.actions.some((a) => actionProblem(a, accounts) !== null)) {
    return { ok: false, error: 'Some actions need a little more detail.' };
  }
  const actions = draft.actions.map(tidyAction);
  return { ok: true, name: draft.name.trim() || defaultName(actions), trigger, actions };
}

/** Enabled first, then the earliest next run (none last), then by name. */
export function sortAutomations(list: readonly Automation[]): Automation[] {
  const next = (a: Automation) => a.nextRun || '9999';
  return [...list].sort((a, b) => {
    if (a.enabled !== b.enabled) return a.enabled ? -1 : 1;
    const byNext = next(a) < next(b) ? -1 : next(a) > next(b) ? 1 : 0;
    return byNext || a.name.localeCompare(b.name);
  });
}

const readable = (time: string | null): number => (time ? Date.parse(time) : NaN);

/** The enabled automation due first, for the summary line. */
export function nextUp(list: readonly Automation[]): Automation | null {
  let best: Automation | null = null;
  for (const a of list) {
    if (!a.enabled || !Number.isFinite(readable(a.nextRun))) continue;
    if (!best || readable(a.nextRun) < readable(best.nextRun)) best = a;
  }
  return best;
}

export function templateKey(template: Automation): string {
  return template.template || template.id;
}

/** The template as a new automation of the owner's, to be created. */
export function fromTemplate(template: Automation): Automation {
  return {
    ...template,
    id: '',
    createdAt: '',
    updatedAt: '',
    lastRun: null,
    nextRun: null,
    enabled: true,
    template: templateKey(template),
  };
}

const MAIL_WORDS = /mail|inbox|e-mail/i;

export function looksLikeMail(...texts: (string | null | undefined)[]): boolean {
  return texts.some((t) => Boolean(t && MAIL_WORDS.test(t)));
}

/** The interval presets' labels: "{n} min" under an hour, "{h} h" for whole hours. */
export function presetLabel(minutes: number): string {
  return minutes < 60 || minutes % 60 !== 0 ? `${minutes} min` : `${minutes / 60} h`;
}
