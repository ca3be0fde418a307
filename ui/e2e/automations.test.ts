import { mkdirSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { sampleAlarm, sampleAutomation, sampleBriefing, sampleLog } from '../src/automations/testing/fixtures';
import type { FakeCoreScript } from '../src/testing/fakeCore';
import { startHarness, type Harness } from './harness';

const shotDir = new URL('./.out/', import.meta.url).pathname;
const NOW = new Date('2026-03-11T06:50:00Z');

const AUTOMATIONS = [
  sampleAlarm('a1', { nextRun: '2026-03-11T07:00:00.000Z', actions: [{ type: 'alarm', label: 'Rise and shine' }, { type: 'playYoutube', url: 'https://youtu.be/x', title: 'Here Comes the Sun' }] }),
  sampleAutomation('a2', {
    name: 'Morning mail',
    trigger: { type: 'onStartup' },
    actions: [{ type: 'emailBriefing', vaultEntryId: 'm', maxEmails: 10 }],
    lastRun: { at: '2026-03-11T06:00:00.000Z', status: 'error', message: 'The mail server refused the login.', durationMs: 900 },
  }),
  sampleAutomation('a3', { name: 'Stretch', enabled: false, trigger: { type: 'interval', minutes: 90 } }),
];

function desktop(extra: FakeCoreScript['commands'] = {}): FakeCoreScript {
  return {
    label: 'main',
    commands: {
      app_info: { value: { version: '0.3.0', platform: 'linux', startHidden: false, mcpPort: null } },
      settings_get: { value: { startup: { animation: 'off' }, voice: { enabled: false } } },
      claude_status: { value: { ready: true, mode: 'subscription', cli: { installed: true, version: '2.1.0' } } },
      conversations_list: { value: [] },
      projects_list: { value: [] },
      vault_status: { value: { ready: true } },
      vault_list: { value: [] },
      automations_list: { value: AUTOMATIONS },
      automation_templates: { value: [sampleAutomation('stretch-reminder', { name: 'Stretch reminder', description: 'A nudge every hour.', trigger: { type: 'interval', minutes: 60 } })] },
      automation_logs: { value: [sampleLog('l1', '2026-03-11T06:00:00.000Z', { automationName: 'Morning mail', status: 'error', message: 'The mail server refused the login.' })] },
      briefings_list: { value: [sampleBriefing('b1', '2026-03-11T06:40:00.000Z', { title: 'Your day', body: '**Three** meetings and a [link](https://example.com).' })] },
      alarm_dismiss: { value: null },
      ...extra,
    },
  };
}

let harness: Harness;
beforeAll(async () => {
  mkdirSync(shotDir, { recursive: true });
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.close();
});

const calls = (page: import('playwright-core').Page, cmd: string) =>
  page.evaluate((name) => window.__fakeCore!.callsOf(name).map((c) => c.args), cmd);

describe('automations screens', () => {
  it('lists the automations with their state, the templates and the activity', async () => {
    const { page } = await harness.open({ script: desktop(), width: 1280, height: 900, clock: NOW });
    await page.locator('.home-headline').waitFor();
    await page.locator('.briefing-card', { hasText: 'Your day' }).waitFor();
    await page.screenshot({ path: `${shotDir}home-briefing.png` });
    await page.getByRole('button', { name: 'Automations' }).first().click();
    await page.locator('.automation-row').first().waitFor();
    await expect.poll(() => page.locator('.automation-name').allTextContents()).toEqual(['Wake up', 'Morning mail', 'Stretch']);
    await expect.poll(() => page.locator('.automation-next').allTextContents()).toEqual(['Next in 10 min', 'Next launch', 'Paused']);
    await expect.poll(() => page.locator('.automation-last').nth(1).textContent()).toBe('Failed 50 min ago');
    await page.locator('.template-card', { hasText: 'Stretch reminder' }).waitFor();
    await page.locator('.activity-entry', { hasText: 'Morning mail — The mail server refused the login.' }).waitFor();
    await page.screenshot({ path: `${shotDir}automations.png`, fullPage: true });

    await page.getByRole('button', { name: 'New automation' }).click();
    const editor = page.getByRole('dialog', { name: 'New automation' });
    await editor.getByRole('button', { name: 'Add action' }).click();
    await editor.getByRole('menuitem', { name: /^Ask Orvo/ }).click();
    await editor.getByRole('button', { name: 'Add action' }).click();
    await editor.getByRole('menuitem', { name: /^Email briefing/ }).click();
    await editor.getByText('No email account yet.', { exact: false }).waitFor();
    await page.screenshot({ path: `${shotDir}automation-editor.png` });
  });

  it('keeps the editor, and what follows the schedule, where they were while a trigger choice changes', async () => {
    const { page } = await harness.open({ script: desktop(), width: 1280, height: 900, clock: NOW });
    await page.getByRole('button', { name: 'Automations' }).first().click();
    await page.getByRole('button', { name: 'New automation' }).click();
    const editor = page.getByRole('dialog', { name: 'New automation' });
    const when = editor.getByRole('radiogroup', { name: 'When' });
    await when.waitFor();
    const top = async () => (await editor.boundingBox())!.y;
    const height = async () => (await editor.boundingBox())!.height;
    const opened = await top();
    const chooser = (await when.boundingBox())!.y;
    const tall = await height();
    const add = async () => (await editor.getByRole('button', { name: 'Add action' }).boundingBox())!.y;
    const adding = await add();
    for (const [choice, shown] of [
      ['On startup', editor.getByText('Runs once each time Orvo starts', { exact: false })],
      ['Repeating', editor.getByRole('spinbutton')],
    ] as const) {
      await when.getByRole('radio', { name: choice }).click();
      await shown.waitFor();
      expect(await add()).toBe(adding);
      expect(await height()).toBe(tall);
      expect(await top()).toBe(opened);
      expect((await when.boundingBox())!.y).toBe(chooser);
    }
    await when.getByRole('radio', { name: 'At a time' }).click();
    await editor.getByRole('group', { name: 'Days' }).waitFor();
    await expect.poll(height).toBe(tall);
    expect(await top()).toBe(opened);
    // Grown past the window, it moves up only as far as it must and stays whole on the screen.
    for (let i = 0; i < 2; i++) {
      // Scrolled to first: the scroll a click makes reaches the page after the menu opened, and closes it.
      await editor.getByRole('button', { name: 'Add action' }).scrollIntoViewIfNeeded();
      await editor.getByRole('button', { name: 'Add action' }).click();
      await editor.getByRole('menuitem', { name: /^Notification/ }).click();
    }
    await expect.poll(() => editor.getByRole('listitem', { name: 'Notification' }).count()).toBe(2);
    const box = (await editor.boundingBox())!;
    expect(box.y).toBeGreaterThanOrEqual(0);
    expect(box.y).toBeLessThan(opened);
    expect(box.y + box.height).toBeLessThanOrEqual(900);
  });

  it('tells the core once that the UI is ready, and shows a fired alarm once over the whole window', async () => {
    const { page } = await harness.open({ script: desktop(), width: 1280, height: 800, clock: NOW });
    await page.locator('.home-headline').waitFor();
    await expect.poll(async () => (await calls(page, 'app_ready')).length, { timeout: 5000 }).toBe(1);
    await page.evaluate((automation) => {
      for (let i = 0; i < 2; i++) window.__fakeCore!.emit('automation://fired', { automation, firedAt: '2026-03-11T07:00:00.000Z' });
    }, AUTOMATIONS[0]);
    const screen = page.getByRole('alertdialog', { name: 'Rise and shine' });
    await screen.waitFor();
    await expect.poll(() => page.locator('.alarm-song').textContent()).toBe('Playing Here Comes the Sun in your browser');
    await page.screenshot({ path: `${shotDir}alarm.png` });
    await expect.poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe('Stop');
    await page.keyboard.press('Enter');
    await screen.waitFor({ state: 'detached' });
    await expect.poll(() => calls(page, 'alarm_dismiss')).toEqual([{ automationId: 'a1' }]);
    await expect.poll(() => page.locator('.alarm-screen').count()).toBe(0);
  });

  // The times of day on these screens follow the locale's clock, as a message's time does.
  it.each([
    { locale: 'en-US', next: 'Next today 8:58 PM', trigger: 'Weekdays at 8:58 PM', alarm: /^6:5\d AM$/, snoozed: /^Snoozed until 6:59 AM$/, date: 'Wednesday, March 11', digest: 'Every evening at 6:00 PM, a digest.', field: '7:00 AM' },
    { locale: 'en-GB', next: 'Next today 20:58', trigger: 'Weekdays at 20:58', alarm: /^06:5\d$/, snoozed: /^Snoozed until 06:59$/, date: 'Wednesday 11 March', digest: 'Every evening at 18:00, a digest.', field: '07:00' },
  ])('writes times as $locale does', async ({ locale, next, trigger, alarm, snoozed, date, digest, field }) => {
    const evening = sampleAutomation('e1', { name: 'Evening', trigger: { type: 'daily', time: '20:58', days: [1, 2, 3, 4, 5] }, nextRun: '2026-03-11T20:58:00.000Z' });
    const template = sampleAutomation('digest', { name: 'Digest', description: 'Every evening at 18:00, a digest.', trigger: { type: 'daily', time: '18:00', days: [1, 2, 3, 4, 5, 6, 7] } });
    const { page } = await harness.open({ script: desktop({ automations_list: { value: [evening] }, automation_templates: { value: [template] } }), clock: NOW, locale });
    await page.locator('.home-headline').waitFor();
    await page.getByRole('button', { name: 'Automations' }).first().click();
    const row = page.locator('.automation-row', { hasText: 'Evening' });
    await expect.poll(() => row.locator('.automation-next').textContent().then(plain)).toBe(next);
    await expect.poll(() => row.textContent().then(plain)).toContain(trigger);
    await expect.poll(() => page.locator('.template-card .template-description').textContent().then(plain)).toBe(digest);
    await page.getByRole('button', { name: 'New automation' }).click();
    const editor = page.getByRole('dialog', { name: 'New automation' });
    await expect.poll(() => editor.getByRole('textbox', { name: 'Time' }).inputValue().then(plain)).toBe(field);
    await editor.getByRole('button', { name: 'Cancel' }).click();
    await editor.waitFor({ state: 'detached' });

    await page.evaluate((automation) => window.__fakeCore!.emit('automation://fired', { automation, firedAt: '2026-03-11T06:50:00.000Z' }), AUTOMATIONS[0]);
    await page.getByRole('alertdialog', { name: 'Rise and shine' }).waitFor();
    await expect.poll(() => page.locator('.alarm-time').textContent().then(plain)).toMatch(alarm);
    await expect.poll(() => page.locator('.alarm-date').textContent()).toBe(date);
    await page.getByRole('button', { name: 'Snooze 9 min' }).click();
    await expect.poll(() => page.locator('.toast-title').allTextContents().then((all) => all.map(plain))).toContainEqual(expect.stringMatching(snoozed));
  });
});

/** A text with the narrow spaces some locales put before AM and PM written as plain ones. */
const plain = (text: string | null) => (text ?? '').replace(/[\u202f\u00a0]/g, ' ');
