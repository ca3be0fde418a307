// The screens a new owner met in the first week, each left as a picture: the credits panel offline, the
// automation editor's action menu and time field, the Devices texts, the dark theme's drop-downs and
// sliders, a briefing's header, an approval of one of Orvo's own tools, Home before Claude is connected,
// and a voice turn over a briefing.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { sampleAutomation, sampleBriefing } from '../src/automations/testing/fixtures';
import type { FakeCoreScript } from '../src/testing/fakeCore';
import { CLAUDE_READY, useHarness } from './harness';

const shotDir = new URL('./.out/', import.meta.url).pathname;
const harness = useHarness(shotDir);

function desktop(extra: FakeCoreScript['commands'] = {}, settings: Record<string, unknown> = {}): FakeCoreScript {
  return {
    label: 'main',
    commands: {
      app_info: { value: { version: '0.3.0', platform: 'linux', startHidden: false, mcpPort: null } },
      settings_get: { value: { startup: { animation: 'off' }, ...settings } },
      claude_status: { value: CLAUDE_READY },
      conversations_list: { value: [] },
      projects_list: { value: [] },
      vault_status: { value: { ready: true } },
      vault_list: { value: [] },
      ...extra,
    },
  };
}

async function openSettings(page: Page, group: string) {
  await page.locator('.home-headline').waitFor();
  await page.getByRole('button', { name: 'Settings' }).first().click();
  await page.getByRole('button', { name: group, exact: true }).first().click();
}

const box = (page: Page, selector: string) => page.locator(selector).first().evaluate((e) => e.getBoundingClientRect().toJSON() as DOMRect);

describe('screens', () => {
  it('the credits panel offline: the error under the balance row, spaced buttons, no price never loaded', async () => {
    const failure = { code: 'cloud_network', message: "Couldn't reach Orvo Cloud: connection refused (cloud.orvo.example:443). Check your internet connection." };
    const { page } = await harness().open({ script: desktop({ cloud_account: { error: failure }, cloud_prices: { error: failure } }), width: 1100, height: 900 });
    await openSettings(page, 'General');
    const panel = page.locator('#settings-credits');
    await panel.getByRole('alert').waitFor();
    await panel.scrollIntoViewIfNeeded();
    const card = await panel.boundingBox();
    const alert = await panel.getByRole('alert').boundingBox();
    expect(alert!.x + alert!.width).toBeLessThanOrEqual(card!.x + card!.width + 1);
    const buys = await panel.locator('.credits-buy button').evaluateAll((list) => list.map((b) => b.getBoundingClientRect().toJSON() as DOMRect));
    for (let i = 1; i < buys.length; i++) expect(buys[i].left - buys[i - 1].right).toBeGreaterThanOrEqual(6);
    const refresh = await panel.getByRole('button', { name: 'Refresh' }).boundingBox();
    expect(refresh!.y).toBeLessThan(alert!.y);
    await expect.poll(() => panel.textContent()).not.toContain('per 1,000 characters');
    await panel.screenshot({ path: `${shotDir}credits-offline.png` });
  });

  it('the automation editor: the action menu whole and unclipped, and a typed time kept as typed', async () => {
    const { page } = await harness().open({ script: desktop({ automations_list: { value: [] }, automation_templates: { value: [] }, automation_logs: { value: [] }, briefings_list: { value: [] } }), width: 1280, height: 720 });
    await page.locator('.home-headline').waitFor();
    await page.getByRole('button', { name: 'Automations' }).first().click();
    await page.getByRole('button', { name: 'New automation' }).click();
    const editor = page.getByRole('dialog', { name: 'New automation' });
    await editor.getByRole('radio', { name: 'At a time' }).click();
    const time = editor.getByRole('textbox', { name: 'Time' });
    await time.click();
    await time.press('Control+a');
    await page.keyboard.type('15');
    await page.keyboard.type('28');
    await time.press('Tab');
    await expect.poll(() => time.inputValue()).toBe('15:28');

    await editor.getByRole('button', { name: 'Add action' }).click();
    // A press right after typing may wait for the keys typed before it: the menu opens once they have landed.
    await editor.getByRole('menuitem').first().waitFor();
    const items = await editor.getByRole('menuitem').evaluateAll((list) => list.map((b) => b.getBoundingClientRect().toJSON() as DOMRect));
    expect(items.length).toBe(7);
    for (let i = 1; i < items.length; i++) expect(items[i].top).toBeGreaterThanOrEqual(items[i - 1].bottom - 0.5);
    const menu = await box(page, '[role="menu"]');
    expect(menu.width).toBeGreaterThan(260);
    expect(menu.top).toBeGreaterThanOrEqual(0);
    expect(menu.bottom).toBeLessThanOrEqual(720);
    // What the menu shows is the menu itself, not the dialog body scrolled under it.
    const last = items[items.length - 1];
    const hit = await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.closest('[role="menuitem"]')?.textContent ?? null, [last.left + 20, last.top + last.height / 2]);
    expect(hit).toMatch(/^Launch app/);
    await page.screenshot({ path: `${shotDir}automation-add-action.png` });
    await editor.getByRole('menuitem', { name: /^Notification/ }).click();
    await editor.getByText('Notification', { exact: false }).first().waitFor();
  });

  it('Devices: the Connectors page named, this firewall explained, Cancel on Add a PC', async () => {
    const agent = { addresses: ['192.168.1.5:47821'], connected: null, controllers: [], enabled: true, message: null, name: 'Den PC', pairingCode: null, pairingExpiresAt: null, port: 47821, running: true };
    const script = desktop({ devices_list: { value: [] }, agent_status: { value: agent }, devices_discover: { value: [] } }, { devices: { agentEnabled: true, agentName: '', agentPort: 47821, allowScreen: true, allowControl: true } });
    const { page } = await harness().open({ script, width: 1280, height: 1000 });
    await openSettings(page, 'Connectors');
    const panel = page.locator('#settings-devices');
    await panel.getByText('accept connections to port 47821', { exact: false }).waitFor();
    await expect.poll(() => panel.textContent()).not.toMatch(/Windows|Win\+/);
    await panel.screenshot({ path: `${shotDir}devices.png` });
    await panel.getByRole('button', { name: 'Add a PC' }).first().click();
    const wizard = page.getByRole('dialog', { name: 'Add a PC' });
    await wizard.getByText('Settings → Connectors → Devices', { exact: false }).waitFor();
    await page.screenshot({ path: `${shotDir}devices-add-pc.png` });
    await wizard.getByRole('button', { name: 'Cancel' }).click();
    await wizard.waitFor({ state: 'detached' });
  });

  it('the dark theme: drop-down lists dark, sliders in the accent, "Needs key" on one line', async () => {
    const { page } = await harness().open({ script: desktop({ whisper_status: { value: { binaryInstalled: true, models: [] } }, tts_system_voices: { value: [] }, wake_status: { value: { mode: 'off', listening: false, suspended: false, phraseReady: false, message: null } } }), width: 1280, height: 900 });
    await openSettings(page, 'Orvo');
    const voice = page.locator('#settings-voice');
    await voice.waitFor();
    const look = await page.evaluate(() => {
      const css = getComputedStyle(document.documentElement);
      const option = document.querySelector('select option');
      const range = document.querySelector<HTMLInputElement>('input[type="range"]');
      return {
        surface: css.getPropertyValue('--surface-solid').trim(),
        accent: css.getPropertyValue('--accent').trim(),
        option: option ? getComputedStyle(option).backgroundColor : null,
        slider: range ? getComputedStyle(range).accentColor : null,
      };
    });
    const rgb = (hex: string) => `rgb(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(', ')})`;
    expect(look.option).toBe(rgb(look.surface));
    expect(look.slider).toBe(rgb(look.accent));
    const badge = voice.locator('.voice-card-badge', { hasText: 'Needs key' }).first();
    const size = await badge.boundingBox();
    expect(size!.height).toBeLessThan(22);
    await voice.screenshot({ path: `${shotDir}settings-voice-dark.png` });
  });

  it('a briefing names its automation once, and a voice turn leaves it uncovered', async () => {
    const briefing = sampleBriefing('b1', '2026-03-11T06:40:00.000Z', { automationId: 'a1', title: 'Morning mail', body: '## Morning mail\n\nTwo messages need an answer today.' });
    const script = desktop({
      automations_list: { value: [sampleAutomation('a1', { name: 'Morning mail' })] },
      briefings_list: { value: [briefing] },
      voice_capture_start: { value: null },
      voice_capture_cancel: { value: null },
      wake_set_suspended: { value: null },
    });
    const { page } = await harness().open({ script, width: 1280, height: 860, clock: new Date('2026-03-11T06:50:00Z') });
    const card = page.locator('.briefing-card', { hasText: 'Morning mail' });
    await card.waitFor();
    await expect.poll(() => card.locator('.briefing-meta').textContent()).not.toContain('Morning mail');
    await expect.poll(() => card.locator('.briefing-body').textContent()).not.toContain('Morning mail');
    await page.locator('.composer-talk').click();
    const pill = page.locator('.voice-overlay', { hasText: 'Listening…' });
    await pill.waitFor();
    const [a, b] = [await pill.boundingBox(), await card.boundingBox()];
    const overlaps = a!.x < b!.x + b!.width && b!.x < a!.x + a!.width && a!.y < b!.y + b!.height && b!.y < a!.y + a!.height;
    expect(overlaps).toBe(false);
    await page.screenshot({ path: `${shotDir}home-briefing-listening.png` });
  });

  it('an approval of one of Orvo\'s own tools names the tool, not the server', async () => {
    const { page } = await harness().open({ script: desktop(), width: 1280, height: 860 });
    await page.locator('.home-headline').waitFor();
    await page.evaluate(() =>
      window.__fakeCore!.approvals.request({
        id: 'ap-1', toolName: 'mcp__mivor__email_recent', title: 'Read recent email', detail: 'Work mail, last 24 hours', input: {}, risk: 'medium', conversationId: null, createdAt: '2026-03-11T10:00:00.000Z',
      }),
    );
    const dialog = page.getByRole('alertdialog');
    await dialog.getByText('Read recent email').waitFor();
    await expect.poll(() => dialog.locator('.approval-source').textContent()).toBe('Orvo is asking to use email recent');
    await page.screenshot({ path: `${shotDir}approval-own-tool.png` });
  });

  it('Home before Claude is connected points at the button it shows', async () => {
    const signedOut = { ready: false, mode: 'subscription', usageSource: 'none', cli: { installed: true, version: '2.1.0' }, auth: { loggedIn: false }, apiKeyStored: false, message: 'Claude Code is not signed in — click Sign in.' };
    const { page } = await harness().open({ script: desktop({ claude_status: { value: signedOut } }), width: 1280, height: 860 });
    const line = page.locator('.status-line');
    await line.getByRole('button', { name: 'Connect Claude to start' }).waitFor();
    await expect.poll(() => line.textContent()).not.toContain('Sign in');
    await page.screenshot({ path: `${shotDir}home-not-connected.png` });
  });
});
