import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { FakeCoreScript } from '../src/testing/fakeCore';
import type { ApprovalRequest } from '../src/approvals/types';
import { callsOf, startHarness, type Harness } from './harness';

const conversation = {
  id: 'c1',
  title: 'Weekend',
  createdAt: '2026-03-11T09:00:00.000Z',
  updatedAt: '2026-03-11T09:00:00.000Z',
  projectId: null,
  pinned: false,
  messageCount: 0,
  preview: '',
  claudeSessionId: null,
  cwd: '/home/ada/Orvo',
  model: null,
};

const script: FakeCoreScript = {
  label: 'main',
  commands: {
    app_info: { value: { version: '0.3.0', platform: 'linux', startHidden: false, mcpPort: null } },
    settings_get: { value: { startup: { animation: 'off' } } },
    claude_status: { value: { ready: true, mode: 'subscription', usageSource: 'subscription' } },
    conversations_list: { value: [conversation] },
    projects_list: { value: [] },
  },
};

const listRequest: ApprovalRequest = {
  id: 'ap-1',
  toolName: 'Bash',
  title: 'Run a command',
  detail: 'ls ~/Trips',
  input: { command: 'ls ~/Trips' },
  risk: 'medium',
  conversationId: 'c1',
  createdAt: '2026-03-11T10:00:00.000Z',
};

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.close();
});

const answers = (page: Page) => page.evaluate(() => window.__fakeCore!.callsOf('approval_respond').map((c) => c.args));

describe('approval dialog', () => {
  it('shows a request, ignores an Enter pressed as it appears, and sends "allow" from Allow once', async () => {
    const { page } = await harness.open({ script, width: 1280, height: 860, clock: new Date('2026-03-11T09:30:00Z') });
    await page.locator('.home-headline').waitFor();
    await page.locator('nav[aria-label="Conversations"] .conv-item').first().waitFor();
    // Time stands still from here, so the Enter below falls inside the guard however slow the machine is.
    await page.clock.pauseAt(new Date('2026-03-11T10:00:00Z'));

    await page.evaluate((r) => window.__fakeCore!.approvals.request(r), listRequest);
    const dialog = page.getByRole('alertdialog');
    await dialog.getByText('Run a command').waitFor();
    await expect.poll(() => dialog.locator('.approval-source').textContent()).toBe('From “Weekend” · Bash');
    await expect.poll(() => dialog.locator('.approval-detail').textContent()).toBe('ls ~/Trips');

    await page.keyboard.press('Enter');
    await page.clock.runFor(399);
    expect(await answers(page)).toEqual([]);
    await expect.poll(() => dialog.isVisible()).toBe(true);

    await page.getByRole('button', { name: 'Allow once' }).click();
    await dialog.waitFor({ state: 'detached' });
    await expect.poll(() => answers(page)).toEqual([{ id: 'ap-1', decision: 'allow' }]);
    expect(await page.evaluate(() => window.__fakeCore!.approvals.waiting())).toEqual([]);
  });

  it.each([
    { key: 'Enter', decision: 'allow', focused: 'the message box' },
    { key: 'Escape', decision: 'deny', focused: 'nothing' },
  ])('answered with $key, with $focused focused before, leaves the keyboard in the message box', async ({ key, decision, focused }) => {
    const { page } = await harness.open({ script, width: 1280, height: 860, clock: new Date('2026-03-11T09:30:00Z') });
    const message = page.getByRole('textbox', { name: 'Message' });
    await message.waitFor();
    const focusedLabel = () => page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? null);
    await expect.poll(focusedLabel).toBe('Message');
    if (focused === 'nothing') {
      await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
      await expect.poll(focusedLabel).toBe(null);
    }
    await page.clock.pauseAt(new Date('2026-03-11T10:00:00Z'));

    await page.evaluate((r) => window.__fakeCore!.approvals.request(r), listRequest);
    const dialog = page.getByRole('alertdialog');
    await dialog.getByText('Run a command').waitFor();
    await page.clock.runFor(500);
    await page.keyboard.press(key);
    await dialog.waitFor({ state: 'detached' });
    await expect.poll(() => answers(page)).toEqual([{ id: 'ap-1', decision }]);

    await expect.poll(focusedLabel).toBe('Message');
    await page.keyboard.type('and the photos');
    await expect.poll(() => message.inputValue()).toBe('and the photos');
  });

  describe('coming up while the owner types in the message box', () => {
    const TYPED = 'and the photos from Lisbon';
    /** Opens the main window with the keyboard in the message box, and types the first words of a message. */
    async function typing(clock: Date | null = new Date('2026-03-11T09:30:00Z')) {
      const { page, context } = await harness.open({ script, width: 1280, height: 860, clock: clock ?? undefined });
      const message = page.getByRole('textbox', { name: 'Message' });
      await message.waitFor();
      await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? null)).toBe('Message');
      await page.keyboard.type('and the ', { delay: 40 });
      await page.evaluate((r) => window.__fakeCore!.approvals.request(r), listRequest);
      await page.getByRole('alertdialog').getByText('Run a command').waitFor();
      return { page, context, message };
    }

    it('keeps the typing in the message box and takes no Enter of it, but one pressed once it is shown', async () => {
      const { page, message } = await typing();
      // The rest of the message and its Enter, well past the first moment of the request but one burst with it.
      await page.keyboard.type('photos from Lisbon', { delay: 40 });
      await page.keyboard.press('Enter');
      await expect.poll(() => message.inputValue()).toBe(TYPED);
      expect(await answers(page)).toEqual([]);
      expect(await callsOf(page, 'chat_send')).toEqual([]);
      expect(await page.getByRole('alertdialog').isVisible()).toBe(true);

      // The owner stops, reads, and presses Enter.
      await page.clock.runFor(700);
      await page.keyboard.press('Enter');
      await page.getByRole('alertdialog').waitFor({ state: 'detached' });
      await expect.poll(() => answers(page)).toEqual([{ id: 'ap-1', decision: 'allow' }]);
      expect(await message.inputValue()).toBe(TYPED);
      expect(await callsOf(page, 'chat_send')).toEqual([]);
    });

    it('takes no Enter made while the owner still typed, however late it comes', async () => {
      // A page clock of the test's own would stamp every key with the moment it comes: this one runs on its own.
      const { page, context } = await typing(null);
      const cdp = await context.newCDPSession(page);
      const madeAt = Date.now() / 1000;
      // Until the request has been on screen, and the keyboard still, for well over the time it waits.
      const still = () => page.evaluate(() => performance.now()).then((now) => page.waitForFunction((t) => performance.now() >= t, now + 1000));
      await still();
      // Made with the last words, before the request had been shown for long, and come only now.
      await cdp.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13, timestamp: madeAt });
      await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13, timestamp: madeAt + 0.01 });
      expect(await answers(page)).toEqual([]);
      expect(await page.getByRole('alertdialog').isVisible()).toBe(true);

      // Tab takes the keyboard to the request's buttons; a Space there, once all is still, presses one.
      await page.keyboard.press('Tab');
      await still();
      await page.keyboard.press('Space');
      await expect.poll(() => answers(page)).toEqual([{ id: 'ap-1', decision: 'deny' }]);
      await expect.poll(() => page.getByRole('textbox', { name: 'Message' }).inputValue()).toBe('and the ');
    });
  });
});
