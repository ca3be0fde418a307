import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { byText, click, mount, typeInto, unmountAll } from '../chat/testing/render';
import { formatUntil } from '../lib/format';
import { resetToasts, useToasts } from '../stores/toasts';
import { installFakeCore, type FakeCore } from '../testing/fakeCore';
import { AutomationsPage } from './AutomationsPage';
import { timeOfDayLabel } from './automationModel';
import { sampleAlarm, sampleAutomation } from './testing/fixtures';
import type { Automation } from './types';
import { resetAutomations } from './useAutomations';

let core: FakeCore;

async function advance(ms: number) {
  await act(() => vi.advanceTimersByTimeAsync(ms));
}

const toasts = () => useToasts.getState().toasts.map((t) => [t.title, t.description ?? null]);
const button = (text: string, root: ParentNode = document.body) => {
  const found = byText(root, 'button', text) ?? root.querySelector<HTMLElement>(`button[aria-label="${text}"]`);
  if (!found) throw new Error(`no button ${text}`);
  return found;
};
const dialog = () => document.querySelector<HTMLElement>('[role=dialog]')!;

beforeEach(() => {
  vi.useFakeTimers({ now: new Date('2026-03-11T06:00:00Z') });
  resetAutomations();
  resetToasts();
  core = installFakeCore({
    commands: {
      automations_list: { value: [sampleAutomation('a1', { name: 'Stretch', nextRun: '2026-03-11T06:30:00Z' }), sampleAlarm('a2', { enabled: false })] },
      automation_templates: { value: [sampleAlarm('morning-alarm', { name: 'Morning alarm', template: 'morning-alarm' })] },
      automation_logs: { value: [] },
      vault_list: { value: [] },
      automation_create: (args) => ({ ...(args.automation as Automation), id: 'new', nextRun: '2026-03-14T08:00:00Z' }),
    },
  });
});
afterEach(() => {
  unmountAll();
  core.uninstall();
  vi.useRealTimers();
});

async function openPage() {
  const view = mount(<AutomationsPage />);
  await advance(10);
  return view;
}

describe('the automations page', () => {
  it('lists enabled first with their state and names the next one up', async () => {
    const { container } = await openPage();
    expect([...container.querySelectorAll('.automation-name')].map((e) => e.textContent)).toEqual(['Stretch', 'Wake up']);
    expect([...container.querySelectorAll('.automation-next')].map((e) => e.textContent)).toEqual(['Next in 30 min', 'Paused']);
    expect(container.querySelector('.automations-summary')?.textContent).toBe('1 active · next: Stretch in 30 min');
  });

  it('reports a run by what it did, not as a failed call', async () => {
    const { container } = await openPage();
    core.reply('automation_run_now', { value: { at: '2026-03-11T06:00:00Z', status: 'skipped', message: 'Claude is not connected.', durationMs: 3 } });
    const row = container.querySelector<HTMLElement>('.automation-row')!;
    await click(button('More for Stretch', row));
    await click(button('Run now', row));
    await advance(10);
    expect(toasts()).toEqual([['“Stretch” was skipped', 'Claude is not connected.']]);
    expect(row.querySelector('.automation-last')?.textContent).toBe('Skipped just now');
    expect(row.querySelector('.automation-problem')).toBeNull();
  });

  it('shows on the row why its last run failed', async () => {
    const { container } = await openPage();
    const why = "Couldn't show the notification: no notification service is running on this desktop";
    core.reply('automation_run_now', { value: { at: '2026-03-11T06:00:00Z', status: 'error', message: why, durationMs: 3 } });
    const row = container.querySelector<HTMLElement>('.automation-row')!;
    await click(button('More for Stretch', row));
    await click(button('Run now', row));
    await advance(10);
    expect(toasts()).toEqual([['“Stretch” failed', why]]);
    expect(row.querySelector('.automation-last')?.textContent).toBe('Failed just now');
    expect(row.querySelector('.automation-problem')?.textContent).toBe(why);
  });

  it('adds a template once, as a new automation that names it', async () => {
    const { container } = await openPage();
    const card = container.querySelector<HTMLElement>('.template-card')!;
    await click(button('Add', card));
    await advance(10);
    const [sent] = core.callsOf('automation_create').map((c) => c.args.automation as Automation);
    expect(sent).toMatchObject({ id: '', template: 'morning-alarm', enabled: true, name: 'Morning alarm' });
    expect(toasts()).toEqual([['Added “Morning alarm”', `Next run ${formatUntil('2026-03-14T08:00:00Z')}`]]);
    expect(button('Added', card).hasAttribute('disabled')).toBe(true);
  });
});

describe('the editor', () => {
  it('refuses a daily automation without days and sends nothing, then saves it with sorted days', async () => {
    await openPage();
    await click(button('New automation'));
    await click(button('Mon', dialog()));
    for (const day of ['Tue', 'Wed', 'Thu', 'Fri']) await click(button(day, dialog()));
    await click(button('Add action', dialog()));
    await click(byText(dialog(), '[role=menuitem]', 'Notification — Shows a desktop notification'));
    await click(button('Create automation', dialog()));
    expect(dialog().querySelector('[role=alert]')?.textContent).toBe('Pick at least one day.');
    expect(core.callsOf('automation_create')).toEqual([]);

    await click(button('Sun', dialog()));
    await click(button('Sat', dialog()));
    await click(button('Create automation', dialog()));
    expect(dialog().querySelector('[role=alert]')?.textContent).toBe('Some actions need a little more detail.');
    expect(dialog().querySelector('.field-error')?.textContent).toBe('Give the notification a title.');

    const title = [...dialog().querySelectorAll<HTMLInputElement>('.action-item input')][0];
    typeInto(title, '  Stand up  ');
    await click(button('Create automation', dialog()));
    await advance(10);
    const [sent] = core.callsOf('automation_create').map((c) => c.args.automation as Automation);
    expect(sent).toMatchObject({
      id: '',
      name: 'Stand up',
      trigger: { type: 'daily', time: '07:00', days: [6, 7] },
      actions: [{ type: 'notify', title: 'Stand up', body: '' }],
    });
    expect(document.querySelector('[role=dialog]')).toBeNull();
    expect(toasts()).toEqual([['“Stand up” is set', `Next run ${formatUntil('2026-03-14T08:00:00Z')}`]]);
  });

  it("writes the trigger's time as the locale does and takes a time typed that way", async () => {
    await openPage();
    await click(button('New automation'));
    const time = dialog().querySelector<HTMLInputElement>('input[aria-label="Time"]')!;
    expect(time.value).toBe(timeOfDayLabel('07:00'));
    typeInto(time, '6:45 pm');
    act(() => time.dispatchEvent(new FocusEvent('focusout', { bubbles: true })));
    expect(time.value).toBe(timeOfDayLabel('18:45'));
    await click(button('Mon', dialog()));
    await click(button('Add action', dialog()));
    await click(byText(dialog(), '[role=menuitem]', 'Alarm — Full-screen alarm with a gentle chime'));
    await click(button('Create automation', dialog()));
    await advance(10);
    const [sent] = core.callsOf('automation_create').map((c) => c.args.automation as Automation);
    expect(sent.trigger).toEqual({ type: 'daily', time: '18:45', days: [2, 3, 4, 5] });
  });

  it('offers the Vault when no e-mail account exists, and keeps the vault failure in view', async () => {
    core.reply('vault_list', { error: { code: 'locked', message: 'The vault is locked.' } });
    await openPage();
    await click(button('New automation'));
    await click(button('Add action', dialog()));
    await click(byText(dialog(), '[role=menuitem]', 'Email briefing — Summarizes new email'));
    expect(dialog().querySelector('.action-item')?.textContent).toContain("Couldn't read the Vault (The vault is locked.).");
    expect(byText(dialog(), 'button', 'Open Vault')).toBeDefined();
  });
});
