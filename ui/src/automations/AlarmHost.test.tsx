import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { byText, click, mount, press, unmountAll } from '../chat/testing/render';
import { resetBootProgress, useBootProgress } from '../stores/boot';
import { resetSettingsStore, useSettings } from '../stores/settings';
import { resetToasts, useToasts } from '../stores/toasts';
import { installFakeCore, type FakeCore } from '../testing/fakeCore';
import { clockTime } from '../lib/format';
import { AlarmHost, resetReadySignal } from './AlarmHost';
import { resetAlarms, SNOOZE_MS, stopAlarm, stopGreeting, useAlarms } from './alarms';
import { sampleAlarm, sampleAutomation, sampleLog } from './testing/fixtures';

let core: FakeCore;

async function advance(ms: number) {
  await act(() => vi.advanceTimersByTimeAsync(ms));
}

const alarmTitle = () => document.querySelector('.alarm-title')?.textContent ?? null;
const fire = (automation = sampleAlarm('a1'), firedAt = '2026-03-11T07:00:00.000Z') =>
  act(() => core.emit('automation://fired', { automation, firedAt }));

function setVoice(enabled: boolean, speakReplies = 'voice') {
  const { settings } = useSettings.getState();
  useSettings.setState({ settings: { ...settings, voice: { ...settings.voice, enabled, speakReplies } } });
}

beforeEach(() => {
  vi.useFakeTimers({ now: new Date('2026-03-11T07:00:00Z') });
  resetAlarms();
  resetReadySignal();
  resetToasts();
  resetSettingsStore();
  resetBootProgress();
  core = installFakeCore({ commands: { alarm_dismiss: { value: null }, app_ready: { value: null } } });
});
afterEach(() => {
  unmountAll();
  core.uninstall();
  vi.useRealTimers();
});

async function mountHost(shown = true) {
  const view = mount(<AlarmHost shown={shown} />);
  await advance(0);
  return view;
}

describe('fired automations', () => {
  it('show one alarm for a fire however often its event comes, and queue later fires behind it', async () => {
    await mountHost();
    await fire();
    await fire();
    await advance(10);
    expect(alarmTitle()).toBe('Rise and shine');
    expect(useAlarms.getState().queue).toHaveLength(1);

    // Another fire of the same automation while its alarm is up is not queued twice.
    await fire(sampleAlarm('a1'), '2026-03-11T07:01:00.000Z');
    await fire(sampleAlarm('a2', { actions: [{ type: 'alarm', label: '' }], name: 'Second' }));
    expect(useAlarms.getState().queue.map((a) => a.automation.id)).toEqual(['a1', 'a2']);

    await click(byText(document.body, 'button', 'Stop'));
    await advance(10);
    expect(core.callsOf('alarm_dismiss').map((c) => c.args)).toEqual([{ automationId: 'a1' }]);
    expect(alarmTitle()).toBe('Second');
  });

  it('make the window full screen while an alarm rings, and give the screen back after the last one', async () => {
    core.reply('plugin:window|is_fullscreen', { value: false });
    core.reply('plugin:window|set_fullscreen', { value: null });
    await mountHost();
    await fire();
    await fire(sampleAlarm('a2', { actions: [{ type: 'alarm', label: '' }], name: 'Second' }));
    await advance(10);
    const asked = () => core.callsOf('plugin:window|set_fullscreen').map((c) => c.args);
    expect(asked()).toEqual([{ fullscreen: true }]);
    await click(byText(document.body, 'button', 'Stop'));
    await advance(10);
    expect(asked()).toEqual([{ fullscreen: true }]);
    await click(byText(document.body, 'button', 'Stop'));
    await advance(10);
    expect(asked()).toEqual([{ fullscreen: true }, { fullscreen: false }]);

    // A window the owner had made full screen is left so.
    core.reply('plugin:window|is_fullscreen', { value: true });
    await fire(sampleAlarm('a3'), '2026-03-11T07:05:00.000Z');
    await advance(10);
    await click(byText(document.body, 'button', 'Stop'));
    await advance(10);
    expect(asked()).toEqual([{ fullscreen: true }, { fullscreen: false }]);
  });

  it('bring a snoozed alarm back after nine minutes, once even when the automation fired meanwhile', async () => {
    await mountHost();
    await fire();
    await advance(10);
    await press(document.body, 'Escape');
    expect(alarmTitle()).toBeNull();
    expect(useToasts.getState().toasts.map((t) => [t.id, t.title, t.description])).toEqual([['snooze-a1', `Snoozed until ${clockTime(new Date('2026-03-11T07:09:00Z'))}`, 'Wake up']]);
    expect(core.callsOf('alarm_dismiss')).toEqual([]);

    await advance(SNOOZE_MS - 1);
    expect(alarmTitle()).toBeNull();
    await advance(1);
    expect(alarmTitle()).toBe('Rise and shine');

    // Snoozed again, and the automation fires before the nine minutes are up.
    await press(document.body, 'Escape');
    await advance(SNOOZE_MS - 60_000);
    await fire(sampleAlarm('a1'), '2026-03-11T07:17:00.000Z');
    await advance(10);
    expect(alarmTitle()).toBe('Rise and shine');
    await advance(60_000);
    expect(useAlarms.getState().queue).toHaveLength(1);

    // Enter stops; the snooze key is new, so its stop is recorded like any other.
    await press(document.body, 'Enter');
    expect(useAlarms.getState().queue).toEqual([]);
    expect(core.callsOf('alarm_dismiss')).toHaveLength(1);
  });

  it('drop pending snoozes when the host goes', async () => {
    const view = await mountHost();
    await fire();
    await advance(10);
    await press(document.body, 'Escape');
    view.unmount();
    await advance(SNOOZE_MS + 1000);
    expect(useAlarms.getState().queue).toEqual([]);
  });

  it('show "Running now…" for an automation without an alarm until its next log entry, if the owner wants results', async () => {
    await mountHost();
    await fire(sampleAutomation('n1', { name: 'Stretch' }));
    expect(useToasts.getState().toasts.map((t) => [t.title, t.description])).toEqual([['Stretch', 'Running now…']]);
    await act(() => core.emit('automation://log', sampleLog('l1', '2026-03-11T07:00:01Z', { automationId: 'n1' })));
    expect(useToasts.getState().toasts).toEqual([]);

    const { settings } = useSettings.getState();
    useSettings.setState({ settings: { ...settings, notifications: { ...settings.notifications, automationResults: false } } });
    await fire(sampleAutomation('n1', { name: 'Stretch' }), '2026-03-11T07:30:00.000Z');
    expect(useToasts.getState().toasts).toEqual([]);
  });
});

describe('stopping an alarm', () => {
  it.each([
    ['en-GB', '07:05', '', "Good morning. It's 07:05."],
    ['en-GB', '12:00', 'Ada', "Good afternoon, Ada. It's 12:00."],
    ['en-GB', '18:00', 'Ada', "Good evening, Ada. It's 18:00."],
    ['en-US', '18:00', 'Ada', "Good evening, Ada. It's 6:00 PM."],
  ])('in %s at %s greets "%s" as %s', (locale, time, name, text) => {
    expect(stopGreeting(new Date(`2026-03-11T${time}:00`), name, locale).replace(/\u202f/g, ' ')).toBe(text);
  });

  it('speaks only when voice is on and replies are spoken, and records the stop either way', async () => {
    const speak = vi.fn();
    const alarm = { key: 'k', automation: sampleAlarm('a1') };
    setVoice(false);
    stopAlarm(alarm, speak);
    setVoice(true, 'never');
    stopAlarm(alarm, speak);
    expect(speak).not.toHaveBeenCalled();
    setVoice(true);
    stopAlarm(alarm, speak);
    expect(speak).toHaveBeenCalledTimes(1);
    await advance(0);
    expect(core.callsOf('alarm_dismiss')).toHaveLength(3);
  });

  it('says so when the core could not record the stop', async () => {
    core.reply('alarm_dismiss', { error: { code: 'io', message: 'Disk full.' } });
    stopAlarm({ key: 'k', automation: sampleAlarm('a1') }, () => {});
    await advance(0);
    expect(useToasts.getState().toasts.map((t) => [t.title, t.description])).toEqual([
      ["The alarm stopped here, but Orvo couldn't record it", 'Disk full.'],
    ]);
  });
});

describe('the ready signal', () => {
  it('goes once the boot is done and the main content shows', async () => {
    const view = await mountHost(false);
    useBootProgress.setState({ done: true });
    await advance(1000);
    expect(core.callsOf('app_ready')).toEqual([]);
    view.rerender(<AlarmHost shown />);
    await advance(250);
    expect(core.callsOf('app_ready')).toHaveLength(1);
    // Once per start of the UI, even when the host mounts again.
    view.unmount();
    await mountHost();
    await advance(30_000);
    expect(core.callsOf('app_ready')).toHaveLength(1);
  });

  it('goes after 20 s even when the boot never finishes, and a failure is shown', async () => {
    core.reply('app_ready', { error: { code: 'io', message: 'No settings.' } });
    await mountHost(false);
    await advance(19_500);
    expect(core.callsOf('app_ready')).toEqual([]);
    await advance(750);
    expect(core.callsOf('app_ready')).toHaveLength(1);
    expect(useToasts.getState().toasts.map((t) => [t.title, t.description])).toEqual([["Startup automations couldn't run", 'No settings.']]);
  });
});
