import { describe, expect, it } from 'vitest';
import {
  actionProblem,
  actionsSummary,
  checkDraft,
  daysSummary,
  defaultName,
  fromTemplate,
  intervalSummary,
  nextUp,
  primaryAction,
  sortAutomations,
  triggerSummary,
  type EmailAccount,
  parseTimeOfDay,
  withLocaleTimes,
} from './automationModel';
import { longDate } from './AlarmScreen';
import { sampleAutomation } from './testing/fixtures';
import type { AutomationAction, AutomationTrigger } from './types';

const account: EmailAccount = { id: 'v1', title: 'Work mail', detail: 'ada@example.com' };

describe('a typed time of day', () => {
  it.each([
    ['15:28', '15:28'],
    ['1528', '15:28'],
    ['928', '09:28'],
    ['9', '09:00'],
    ['7.5', '07:05'],
    [' 23:59 ', '23:59'],
    ['0:00', '00:00'],
    ['24:00', null],
    ['2860', null],
    ['15:60', null],
    ['12345', null],
    ['', null],
    ['noon', null],
    // As a 12-hour locale writes a time, with the locale's narrow space or none.
    ['6:45 PM', '18:45'],
    ['6:45\u202fpm', '18:45'],
    ['7 am', '07:00'],
    ['12:30am', '00:30'],
    ['12 p.m.', '12:00'],
    ['1130 pm', '23:30'],
    ['13:00 PM', null],
    ['0:30 AM', null],
    ['PM', null],
  ])('%j reads as %j', (typed, time) => {
    expect(parseTimeOfDay(typed)).toBe(time);
  });
});

describe('times of day in a text', () => {
  it.each([
    ['en-US', 'Every evening at 18:00, a short summary.', 'Every evening at 6:00 PM, a short summary.'],
    ['en-US', 'Wakes you at 7:00 every day.', 'Wakes you at 7:00 AM every day.'],
    ['en-GB', 'At 21:30, a nudge.', 'At 21:30, a nudge.'],
    ['en-GB', 'Wakes you at 7:00 every day.', 'Wakes you at 07:00 every day.'],
    ['en-US', 'A ratio of 3:45:10 and 24:00 and 12:345 stay.', 'A ratio of 3:45:10 and 24:00 and 12:345 stay.'],
  ])('in %s, %j reads %j', (locale, text, expected) => {
    expect(withLocaleTimes(text, locale).replace(/\u202f/g, ' ')).toBe(expected);
  });

  it.each([
    ['en-US', 'Tuesday, December 29'],
    ['en-GB', 'Tuesday 29 December'],
    ['de-DE', 'Dienstag, 29. Dezember'],
  ])("the alarm's date in %s reads %j", (locale, text) => {
    expect(longDate(new Date(2026, 11, 29, 20, 58), locale)).toBe(text);
  });
});

describe('summaries', () => {
  it.each([
    [[1, 2, 3, 4, 5, 6, 7], 'Every day'],
    [[5, 4, 3, 2, 1], 'Weekdays'],
    [[7, 6], 'Weekends'],
    [[], 'No days'],
    [[5, 1, 3, 3], 'Mon, Wed, Fri'],
    [[0, 8, 2], 'Tue'],
  ])('days %j read "%s"', (days, text) => {
    expect(daysSummary(days)).toBe(text);
  });

  it.each([
    [1, 'Every minute'],
    [45, 'Every 45 minutes'],
    [60, 'Every hour'],
    [90, 'Every 90 minutes'],
    [120, 'Every 2 hours'],
  ])('an interval of %i minutes reads "%s"', (minutes, text) => {
    expect(intervalSummary(minutes)).toBe(text);
  });

  it('tells triggers and lists of actions', () => {
    expect(triggerSummary({ type: 'daily', time: '06:30', days: [6, 7] }, 'en-GB')).toBe('Weekends at 06:30');
    expect(triggerSummary({ type: 'daily', time: '18:30', days: [] }, 'en-GB')).toBe('At 18:30 · no days selected');
    // The time is written as the locale writes one, as every other time on the screen is.
    expect(triggerSummary({ type: 'daily', time: '18:30', days: [6, 7] }, 'en-US').replace(/\u202f/g, ' ')).toBe('Weekends at 6:30 PM');
    expect(triggerSummary({ type: 'onStartup' })).toBe('On startup');
    const actions: AutomationAction[] = [
      { type: 'alarm', label: '' },
      { type: 'openUrl', url: 'https://www.example.com/news' },
      { type: 'askMivor', prompt: 'Weather?', speak: true },
      { type: 'launchApp', app: ' Firefox ' },
    ];
    expect(actionsSummary(actions)).toBe('Alarm · Open example.com · Ask Orvo and read aloud · Launch Firefox');
    expect(actionsSummary([])).toBe('No actions');
  });
});

describe('the primary action', () => {
  it('is the first alarm, which also gives the default name', () => {
    const actions: AutomationAction[] = [
      { type: 'notify', title: 'Stretch', body: '' },
      { type: 'alarm', label: '  Rise  ' },
    ];
    expect(primaryAction(actions)?.type).toBe('alarm');
    expect(defaultName(actions)).toBe('Rise');
    expect(defaultName([{ type: 'playYoutube', url: 'x', title: '' }])).toBe('Play music');
    expect(defaultName([])).toBe('Untitled automation');
  });
});

describe('checking a draft before saving', () => {
  const notify: AutomationAction = { type: 'notify', title: ' Stretch ', body: ' now ' };

  it.each([
    ['a time not HH:MM', { type: 'daily', time: '7:00', days: [1] }, [notify], 'Pick a time.'],
    ['no days', { type: 'daily', time: '07:00', days: [] }, [notify], 'Pick at least one day.'],
    ['an interval of 0', { type: 'interval', minutes: 0 }, [notify], 'Repeat every 1 to 1440 minutes.'],
    ['an interval not a number', { type: 'interval', minutes: NaN }, [notify], 'Repeat every 1 to 1440 minutes.'],
    ['no actions', { type: 'onStartup' }, [], 'Add at least one action.'],
    ['an invalid action', { type: 'onStartup' }, [{ type: 'openUrl', url: 'not a link' }], 'Some actions need a little more detail.'],
  ] as [string, AutomationTrigger, AutomationAction[], string][])('refuses %s', (_, trigger, actions, error) => {
    expect(checkDraft({ name: '', trigger, actions }, [account])).toEqual({ ok: false, error });
  });

  it('stores sorted days, a rounded interval, tidied actions and the default name', () => {
    const daily = checkDraft({ name: '  ', trigger: { type: 'daily', time: '07:15', days: [7, 1, 1] }, actions: [notify] }, []);
    expect(daily).toEqual({
      ok: true,
      name: 'Stretch',
      trigger: { type: 'daily', time: '07:15', days: [1, 7] },
      actions: [{ type: 'notify', title: 'Stretch', body: 'now' }],
    });
    const repeating = checkDraft(
      { name: ' Links ', trigger: { type: 'interval', minutes: 29.6 }, actions: [{ type: 'openUrl', url: ' example.com ' }, { type: 'alarm', label: ' ' }] },
      [],
    );
    expect(repeating).toMatchObject({
      ok: true,
      name: 'Links',
      trigger: { minutes: 30 },
      actions: [{ url: 'https://example.com/' }, { label: 'Alarm' }],
    });
  });

  it('holds an e-mail briefing to an existing account and 1 to 50 e-mails', () => {
    const briefing = (vaultEntryId: string | null, maxEmails: number): AutomationAction => ({ type: 'emailBriefing', vaultEntryId, maxEmails });
    expect(actionProblem(briefing('v1', 10), [])).toBe('Add an email account in the Vault first.');
    expect(actionProblem(briefing('gone', 10), [account])).toBe('Choose an email account.');
    expect(actionProblem(briefing('v1', 51), [account])).toBe('Pick between 1 and 50 emails.');
    expect(actionProblem(briefing('v1', 50), [account])).toBeNull();
  });
});

describe('the list', () => {
  it('orders enabled first, then by next run (none last), then by name, and finds the next one up', () => {
    const list = [
      sampleAutomation('off', { name: 'A', enabled: false, nextRun: '2026-03-01T06:00:00Z' }),
      sampleAutomation('none', { name: 'B', nextRun: null }),
      sampleAutomation('late', { name: 'C', nextRun: '2026-03-02T07:00:00Z' }),
      sampleAutomation('soon', { name: 'D', nextRun: '2026-03-01T07:00:00Z' }),
      sampleAutomation('tie', { name: 'A2', nextRun: null }),
    ];
    expect(sortAutomations(list).map((a) => a.id)).toEqual(['soon', 'late', 'tie', 'none', 'off']);
    expect(nextUp(list)?.id).toBe('soon');
  });

  it('copies a template as a new automation that names its key', () => {
    const template = sampleAutomation('morning-alarm', { enabled: false, lastRun: { at: 'x', status: 'success', message: '', durationMs: 1 } });
    expect(fromTemplate(template)).toMatchObject({ id: '', createdAt: '', updatedAt: '', lastRun: null, nextRun: null, enabled: true, template: 'morning-alarm' });
  });
});
