// The rough edges a new owner met in the second week, each at the default window size and a larger one, and
// left as pictures: the automation time field, Super named as Super, the focus after Retry.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type { FakeChatReply } from '../src/chat/testing/fakeChat';
import { sampleAutomation, sampleBriefing } from '../src/automations/testing/fixtures';
import { dataStatus, labSnapshot, mission, runtimeStatus, setupItems } from '../src/lab/testing/fixtures';
import { sampleProject } from '../src/projects/testing/fixtures';
import type { FakeCoreScript } from '../src/testing/fakeCore';
import { EMPTY_DESKTOP, atRest, callsOf, useHarness } from './harness';

const shotDir = new URL('./.out/owner/', import.meta.url).pathname;
const harness = useHarness(shotDir);

const SIZES = [
  { width: 1280, height: 820 },
  { width: 1440, height: 900 },
];

function desktop(extra: FakeCoreScript['commands'] = {}, settings: Record<string, unknown> = {}, replies: FakeChatReply[] = []): FakeCoreScript {
  return {
    label: 'main',
    chat: { replies },
    commands: {
      ...EMPTY_DESKTOP,
      settings_get: { value: { startup: { animation: 'off' }, ...settings } },
      shortcuts_record_start: { value: null },
      shortcuts_record_stop: { value: null },
      settings_set: { echoArg: 'settings' },
      ...extra,
    },
  };
}

async function openSettings(page: Page, group: string) {
  await page.locator('.home-headline').waitFor();
  await page.getByRole('button', { name: 'Settings' }).first().click();
  await page.getByRole('button', { name: group, exact: true }).first().click();
}

const shot = (page: Page, name: string, size: { width: number; height: number }) =>
  page.screenshot({ path: `${shotDir}${name}-${size.width}x${size.height}.png` });

const NOT_INSTALLED = {
  ready: false,
  mode: 'subscription',
  usageSource: 'none',
  cli: { installed: false },
  auth: { loggedIn: false },
  apiKeyStored: false,
  checkedAt: '2026-03-11T09:00:00.000Z',
  message: "Orvo's Claude engine isn't installed yet — click Install and Orvo sets it up.",
};
const NO_NETWORK =
  "Claude Code couldn't be installed. There is no network: the npm registry could not be reached (EAI_AGAIN). Connect to the internet and try again.";

describe.each(SIZES)('at $width×$height', (size) => {
  it('Settings → Install shows that it is installing and leaves a failure on the card', async () => {
    const { page } = await harness().open({ script: desktop({ claude_status: { value: NOT_INSTALLED } }), ...size });
    await openSettings(page, 'General');
    const card = page.getByLabel('Claude connection');
    await page.evaluate(() => {
      (window as unknown as { __held: unknown }).__held = window.__fakeCore!.defer('claude_install');
    });
    await card.getByRole('button', { name: 'Install' }).click();
    const busy = card.getByRole('button', { name: 'Installing…' });
    await busy.waitFor();
    await expect.poll(() => busy.isDisabled()).toBe(true);
    await card.getByText('Installing Claude Code from the npm registry', { exact: false }).waitFor();
    await atRest(page);
    await shot(page, 'claude-installing', size);
    await page.evaluate((message) => {
      (window as unknown as { __held: { reject(f: unknown): void } }).__held.reject({ code: 'install_failed', message });
    }, NO_NETWORK);
    await card.getByRole('alert').getByText(NO_NETWORK).waitFor();
    await card.getByRole('button', { name: 'Try again' }).waitFor();
    await expect.poll(() => callsOf(page, 'claude_install')).toHaveLength(1);
    await atRest(page);
    await shot(page, 'claude-install-failed', size);
  });


  it('digits typed into the automation time field replace the time without selecting it first', async () => {
    const { page } = await harness().open({ script: desktop(), ...size });
    await page.locator('.home-headline').waitFor();
    await page.getByRole('button', { name: 'Automations' }).first().click();
    await page.getByRole('button', { name: 'New automation' }).click();
    const editor = page.getByRole('dialog', { name: 'New automation' });
    await editor.getByRole('radio', { name: 'At a time' }).click();
    const time = editor.getByRole('textbox', { name: 'Time' });
    await expect.poll(() => time.inputValue()).toBe('07:00');
    await time.click();
    await page.keyboard.type('1528');
    await expect.poll(() => time.inputValue()).toBe('1528');
    await time.press('Tab');
    await expect.poll(() => time.inputValue()).toBe('15:28');
    // Editing inside a time that is not whole still works as typed.
    await time.click();
    await page.keyboard.press('End');
    await page.keyboard.press('Backspace');
    await page.keyboard.type('9');
    await expect.poll(() => time.inputValue()).toBe('15:29');
    await shot(page, 'automation-time', size);
  });

  it('Super shows as Super on the shortcut keys, and the single-key warning names it', async () => {
    const { page } = await harness().open({ script: desktop({}, { summonShortcut: 'Super+Shift+O' }), ...size });
    await openSettings(page, 'Shortcuts');
    const summon = page.getByRole('button', { name: 'Talk to Orvo', exact: true });
    await expect.poll(() => summon.textContent()).toBe('SuperShiftO');
    await expect.poll(() => page.locator('main').textContent()).not.toMatch(/\bWin\b/);
    await page.getByRole('button', { name: 'Keys for Quick chat', exact: true }).click();
    await expect.poll(async () => (await callsOf(page, 'shortcuts_record_start')).length).toBeGreaterThan(0);
    await page.evaluate(() => window.__fakeCore!.emit('shortcuts://record', { phase: 'done', combo: 'K' }));
    await page.getByText('Heads up: “K” alone will no longer type in any app. Add Ctrl/Alt/Super, or use two keys together.').waitFor();
    await expect.poll(() => page.getByRole('button', { name: 'Keys for Quick chat', exact: true }).textContent()).toBe('K');
    await shot(page, 'shortcuts-super', size);
  });

  it('after Retry the composer has the focus, so the next words typed land in it', async () => {
    const replies: FakeChatReply[] = [{ steps: [{ text: 'Let me think about that' }], hang: true }, { steps: [{ text: 'Here it is again.' }] }];
    const { page } = await harness().open({ script: desktop({}, {}, replies), ...size });
    await page.locator('.home-headline').waitFor();
    const box = page.getByRole('textbox', { name: 'Message' });
    await box.fill('Write a long essay');
    await box.press('Enter');
    await page.getByText('Let me think about that').waitFor();
    await page.getByRole('button', { name: 'Stop reply' }).click();
    await page.locator('.msg-stopped', { hasText: 'Stopped' }).waitFor();
    await page.locator('.msg-footer').getByRole('button', { name: 'Retry' }).click();
    await page.getByText('Here it is again.').waitFor();
    await expect.poll(async () => (await callsOf(page, 'chat_retry')).length).toBe(1);
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Message');
    await page.keyboard.type('And a shorter one');
    await expect.poll(() => page.getByRole('textbox', { name: 'Message' }).inputValue()).toBe('And a shorter one');
    await atRest(page);
    await shot(page, 'retry-focus', size);
  });

  it('the page declares the dark scheme to the web view, so native controls are drawn dark', async () => {
    const { page } = await harness().open({ script: desktop({ whisper_status: { value: { binaryInstalled: true, models: [] } }, tts_system_voices: { value: [] } }), ...size });
    await openSettings(page, 'General');
    const look = await page.evaluate(() => ({
      meta: document.querySelector<HTMLMetaElement>('meta[name="color-scheme"]')?.content,
      root: document.documentElement.style.colorScheme,
      control: getComputedStyle(document.querySelector('input, select, button')!).colorScheme,
    }));
    expect(look).toEqual({ meta: 'dark', root: 'dark', control: 'dark' });
    await atRest(page);
    await shot(page, 'settings-dark-scheme', size);
  });

  it("the Trading project's mark is drawn by the UI, with no emoji font needed", async () => {
    const lab = sampleProject('lab', { name: 'Trading', kind: 'trading-lab', glyph: '\u{1F4C8}', color: '#3dd68c' });
    const { page } = await harness().open({ script: desktop({ projects_list: { value: [lab, sampleProject('p2', { name: 'Garden plans' })] } }), ...size });
    await page.locator('.home-headline').waitFor();
    await page.getByRole('button', { name: 'Projects' }).first().click();
    const mark = page.locator('.project-mark').first();
    await mark.locator('svg[aria-label="Chart"]').waitFor();
    await expect.poll(() => mark.textContent()).not.toContain('\u{1F4C8}');
    const drawn = await mark.locator('svg').boundingBox();
    expect(drawn!.width).toBeGreaterThan(12);
    await atRest(page);
    await shot(page, 'projects-trading-mark', size);
  });

  it('Home with a briefing card keeps the whole composer on screen', async () => {
    const body = ['## Morning mail', '', ...Array.from({ length: 14 }, (_, i) => `- Message ${i + 1} needs an answer before noon, about the quarterly figures.`)].join('\n');
    const briefing = sampleBriefing('b1', '2026-03-11T06:40:00.000Z', { automationId: 'a1', title: 'Morning mail', body });
    const script = desktop({ automations_list: { value: [sampleAutomation('a1', { name: 'Morning mail' })] }, briefings_list: { value: [briefing] } });
    const { page } = await harness().open({ script, ...size, clock: new Date('2026-03-11T06:50:00Z') });
    await page.locator('.briefing-card', { hasText: 'Morning mail' }).waitFor();
    await atRest(page);
    const composer = await page.getByRole('textbox', { name: 'Message' }).boundingBox();
    const send = await page.getByRole('button', { name: 'Send' }).boundingBox();
    expect(composer!.y).toBeGreaterThanOrEqual(0);
    expect(composer!.y + composer!.height).toBeLessThanOrEqual(size.height);
    expect(send!.y + send!.height).toBeLessThanOrEqual(size.height);
    await shot(page, 'home-briefing', size);
  });

  it("the e-mail dialog's footer leaves its approval hint readable", async () => {
    const { page } = await harness().open({ script: desktop({ vault_status: { value: { ready: true, helloAvailable: true, entryCount: 0, storage: 'AES-256-GCM' } }, vault_access_log: { value: [] } }), ...size });
    await page.locator('.home-headline').waitFor();
    await page.getByRole('button', { name: 'Vault' }).first().click();
    await page.getByRole('button', { name: 'Add item' }).click();
    await page.getByRole('menuitem', { name: 'Email account' }).click();
    const dialog = page.getByRole('dialog', { name: 'New email account' });
    const hint = dialog.getByText('Orvo asks for your OK', { exact: false }).first();
    await hint.waitFor();
    await hint.scrollIntoViewIfNeeded();
    await atRest(page);
    const at = await hint.boundingBox();
    const covered = await page.evaluate(([x, y]) => {
      const hit = document.elementFromPoint(x, y);
      return hit?.textContent?.includes('Orvo asks for your OK') ? null : (hit?.className ?? 'nothing');
    }, [at!.x + at!.width / 2, at!.y + at!.height - 2]);
    expect(covered).toBeNull();
    await shot(page, 'email-dialog', size);
  });

  it('a failed Trading set-up is told in one line on every tab, with the full output on the Data Sources card', async () => {
    const headline =
      'The last set-up failed: Installing packages failed (exit code 1): no package index could be reached (Temporary failure in name resolution) — check the network connection, then set up again';
    const pip = Array.from({ length: 24 }, (_, i) => `WARNING: Retrying (Retry(total=${4 - (i % 5)})) after connection broken by 'NewConnectionError': /simple/anyio/`).join('\n');
    const runtime = runtimeStatus({ state: 'error', detail: `${headline}\n\n${pip}`, method: 'lab venv' });
    const setup = setupItems().map((item) => (item.id === 'runtime' ? { ...item, detail: headline } : item));
    const script = desktop({
      projects_list: { value: [sampleProject('lab', { name: 'Trading', kind: 'trading-lab', glyph: '\u{1F4C8}' })] },
      lab_snapshot: { value: labSnapshot({ runtime, setup, missions: [mission()] }) },
      lab_events: { value: [] },
      lab_strategies: { value: [] },
      lab_missions: { value: [mission()] },
      lab_sessions: { value: [] },
      lab_tasks: { value: [] },
      lab_runtime_status: { value: runtime },
      lab_data_status: { value: dataStatus({ runtimeReady: false, message: `Live connector checks need the research runtime: ${headline}` }) },
      lab_data_syncs: { value: [] },
      lab_indicator_status: { value: { present: false, name: null, path: null, sizeBytes: null, sha256: null, importedAt: null } },
    });
    const { page } = await harness().open({ script, ...size });
    await page.locator('.home-headline').waitFor();
    await page.getByRole('button', { name: 'Projects' }).first().click();
    await page.locator('.project-card', { hasText: 'Trading' }).click();
    for (const tab of ['Overview', 'Agent Network', 'Dashboard']) {
      await page.getByRole('tab', { name: tab }).click();
      const banner = page.locator('.lab-banner').first();
      await banner.waitFor();
      await expect.poll(() => banner.textContent()).toContain('no package index could be reached');
      await expect.poll(() => banner.textContent()).not.toContain('WARNING: Retrying');
      expect((await banner.boundingBox())!.height).toBeLessThan(90);
      // The check after a restart found the set-up unfinished: setting up again mends it.
      await expect.poll(() => banner.getByRole('button').allTextContents()).toEqual(['Try setup again', 'Open Data Sources']);
    }
    await expect.poll(() => page.locator('main').textContent()).not.toContain('WARNING: Retrying');
    await page.getByRole('tab', { name: 'Overview' }).click();
    await atRest(page);
    await shot(page, 'lab-setup-failed-overview', size);
    await page.getByRole('tab', { name: 'Data Sources' }).click();
    const card = page.locator('.lab-card[data-lab-focus="runtime"]');
    await card.locator('.lab-runtime-headline', { hasText: headline }).waitFor();
    await expect.poll(() => card.locator('.lab-badge').textContent()).toBe('Set-up failed');
    await expect.poll(() => page.locator('.lab-data > .lab-banner').textContent()).toBe(`Live connector checks need the research runtime: ${headline}`);
    await card.getByText('Full output').click();
    await card.locator('pre', { hasText: 'WARNING: Retrying' }).waitFor();
    await card.scrollIntoViewIfNeeded();
    await atRest(page);
    await shot(page, 'lab-setup-failed-data', size);
  });
});
