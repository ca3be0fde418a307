import { mkdirSync } from 'node:fs';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { FakeCoreScript } from '../src/testing/fakeCore';
import { atRest, callsOf, startHarness, type Harness } from './harness';

const shotDir = new URL('./.out/', import.meta.url).pathname;

function desktop(settings: Record<string, unknown> = {}, extra: FakeCoreScript['commands'] = {}): FakeCoreScript {
  return {
    label: 'main',
    commands: {
      app_info: {
        value: { version: '0.3.0', platform: 'linux', startHidden: false, mcpPort: 47830, dataDir: '/home/ada/.local/share/app.orvo.desktop', logDir: '/home/ada/.local/state/app.orvo.desktop/logs' },
      },
      settings_get: { value: { startup: { animation: 'off' }, profile: { name: 'Ada' }, ...settings } },
      settings_set: { echoArg: 'settings' },
      claude_status: { value: { ready: true, mode: 'subscription', cli: { installed: true, version: '2.1.0 (Claude Code)' } } },
      conversations_list: { value: [] },
      shortcuts_record_start: { value: null },
      shortcuts_record_stop: { value: null },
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


async function openSettings(script: FakeCoreScript, section?: string, width = 1280, clock?: Date) {
  const { page } = await harness.open({ script, width, height: 860, clock });
  await page.locator('.home-headline').waitFor();
  await page.getByRole('button', { name: 'Settings' }).first().click();
  await page.locator('.settings-page').waitFor();
  if (section) {
    await page.evaluate(async (s) => {
      // The router is not exposed; the navigation column is the owner's way in.
      const button = [...document.querySelectorAll<HTMLButtonElement>('.settings-nav-item')].find((b) => b.getAttribute("aria-label") === s);
      button?.click();
    }, section);
  }
  return page;
}

const switchOf = (page: Page, name: string) => page.getByRole('switch', { name, exact: true });

describe('saving a change', () => {
  it('shows it at once, sends the whole record, and restores it with a toast when the save fails', async () => {
    const page = await openSettings(desktop({ sleepAfterMinutes: 30, personality: { preset: 'mentor' } }));
    await page.evaluate(() => {
      (window as unknown as { pending: unknown }).pending = window.__fakeCore!.defer('settings_set');
    });
    const tray = switchOf(page, 'Keep running in the tray');
    await expect.poll(() => tray.getAttribute('aria-checked')).toBe('false');
    await tray.click();
    await expect.poll(() => tray.getAttribute('aria-checked')).toBe('true');
    await page.getByText('Closing hides Orvo to the tray. Quit from the tray icon.').waitFor();
    await expect.poll(async () => (await callsOf(page, 'settings_set')).length).toBe(1);

    const [sent] = (await callsOf(page, 'settings_set')) as { settings: Record<string, unknown> }[];
    expect(Object.keys(sent.settings).sort()).toEqual(
      [
        'version', 'profile', 'appearance', 'startup', 'personality', 'claude', 'voice', 'permissions', 'notifications',
        'mcpServers', 'sleepAfterMinutes', 'summonShortcut', 'shortcuts', 'controlStopShortcut', 'devices',
      ].sort(),
    );
    expect(sent.settings).toMatchObject({
      startup: { closeToTray: true, animation: 'off', greetOnLaunch: true },
      sleepAfterMinutes: 30,
      personality: { preset: 'mentor' },
      profile: { name: 'Ada' },
    });

    await page.evaluate(() =>
      (window as unknown as { pending: { reject: (e: unknown) => void } }).pending.reject({ code: 'settings_save_failed', message: 'The disk is full.' }),
    );
    await expect.poll(() => tray.getAttribute('aria-checked')).toBe('false');
    const toastBox = page.locator('.toast', { hasText: "Couldn't save that change" });
    await toastBox.waitFor();
    await expect.poll(() => toastBox.locator('.toast-description').textContent()).toBe('The disk is full.');
  });

  it('shows what the core stored, not what was sent', async () => {
    const page = await openSettings(desktop({}, { settings_set: { value: { startup: { animation: 'off' }, profile: { name: 'Ada' }, sleepAfterMinutes: 240 } } }));
    await page.getByRole('combobox', { name: 'Fall asleep' }).selectOption('60');
    await expect.poll(() => page.getByRole('combobox', { name: 'Fall asleep' }).inputValue()).toBe('240');
    await expect.poll(() => page.getByRole('combobox', { name: 'Fall asleep' }).locator('option:checked').textContent()).toBe('After 240 minutes');
  });

  it('keeps "Start quietly in the tray" off and locked while starting at login is off', async () => {
    const page = await openSettings(desktop({ startup: { animation: 'off', startMinimized: true } }));
    const quiet = switchOf(page, 'Start quietly in the tray');
    await expect.poll(() => quiet.getAttribute('aria-checked')).toBe('false');
    await expect.poll(() => quiet.isDisabled()).toBe(true);
    await switchOf(page, 'Open when the system starts').click();
    await expect.poll(() => quiet.getAttribute('aria-checked')).toBe('true');
    await expect.poll(() => quiet.isDisabled()).toBe(false);
  });

  it('sends a deferred text field once, after the pause', async () => {
    const page = await openSettings(desktop(), 'Orvo', 1280, new Date('2026-03-11T09:00:00Z'));
    await page.clock.pauseAt(new Date('2026-03-11T09:10:00Z'));
    const name = page.getByRole('textbox', { name: 'Your name' });
    await name.fill('Ada Lovelace  ');
    await page.clock.runFor(450);
    await expect.poll(async () => (await callsOf(page, 'settings_set')).length).toBe(1);
    await page.clock.runFor(10_000);
    const sent = (await callsOf(page, 'settings_set')) as { settings: { profile: { name: string } } }[];
    expect(sent.map((s) => s.settings.profile.name)).toEqual(['Ada Lovelace']);
  });
});

describe('shortcut recorder', () => {
  const emit = (page: Page, phase: string, combo: string | null) =>
    page.evaluate(([p, c]) => window.__fakeCore!.emit('shortcuts://record', { phase: p, combo: c }), [phase, combo] as const);

  async function startRecording(page: Page, name: string) {
    await page.getByRole('button', { name, exact: true }).click();
    await expect.poll(async () => (await callsOf(page, 'shortcuts_record_start')).length).toBeGreaterThan(0);
  }

  it('refuses two plain keys for the talk shortcut and keeps the old value', async () => {
    const page = await openSettings(desktop(), 'Shortcuts');
    await startRecording(page, 'Talk to Orvo');
    await page.getByText('Esc to cancel · Backspace to turn off').first().waitFor();
    // The keys being recorded reach the focused field too; they must not press it.
    await page.keyboard.press('Enter');
    await page.keyboard.press('Space');
    await expect.poll(() => page.getByRole('button', { name: 'Talk to Orvo', exact: true }).getAttribute('aria-pressed')).toBe('true');
    expect(await callsOf(page, 'shortcuts_record_stop')).toEqual([]);
    await emit(page, 'live', 'A');
    await expect.poll(() => page.getByRole('button', { name: 'Talk to Orvo', exact: true }).textContent()).toBe('A');
    await emit(page, 'done', 'A+I');
    await page
      .getByText('This one takes a single key plus modifiers (like Ctrl + Alt + V). Two plain keys at once work in Shortcuts.')
      .waitFor();
    await expect.poll(() => page.getByRole('button', { name: 'Talk to Orvo', exact: true }).textContent()).toBe('CtrlAltV');
    expect(await callsOf(page, 'settings_set')).toEqual([]);
    await expect.poll(async () => (await callsOf(page, 'shortcuts_record_stop')).length).toBe(1);
    await expect.poll(() => page.evaluate(() => window.__fakeCore!.listenerCount('shortcuts://record'))).toBe(0);
  });

  it('takes a single letter for a binding with a warning, and a cleared event turns a shortcut off', async () => {
    const page = await openSettings(desktop(), 'Shortcuts');
    await startRecording(page, 'Keys for Quick chat');
    await emit(page, 'done', 'A');
    await page.getByText('Heads up: “A” alone will no longer type in any app. Add Ctrl/Alt/Super, or use two keys together.').waitFor();
    await expect.poll(async () => (await callsOf(page, 'settings_set')).length).toBe(1);
    let sent = (await callsOf(page, 'settings_set')) as { settings: { shortcuts: { keys: string }[]; summonShortcut: string | null } }[];
    expect(sent.at(-1)!.settings.shortcuts.map((b) => b.keys)).toEqual(['A']);

    await startRecording(page, 'Talk to Orvo');
    await emit(page, 'cleared', null);
    await expect.poll(() => page.getByRole('button', { name: 'Talk to Orvo', exact: true }).textContent()).toBe('Not set');
    await expect.poll(async () => (await callsOf(page, 'settings_set')).length).toBe(2);
    sent = (await callsOf(page, 'settings_set')) as typeof sent;
    expect(sent.at(-1)!.settings.summonShortcut).toBeNull();
    expect(sent.at(-1)!.settings.shortcuts.map((b) => b.keys)).toEqual(['A']);
  });

  it('tells when recording cannot start, and refuses outside the desktop app', async () => {
    const page = await openSettings(desktop({}, { shortcuts_record_start: { error: { code: 'hook_unavailable', message: 'The keyboard hook is off.' } } }), 'Shortcuts');
    await page.getByRole('button', { name: 'Talk to Orvo', exact: true }).click();
    await page.getByText("Couldn't start recording: The keyboard hook is off.").waitFor();
    await expect.poll(async () => (await callsOf(page, 'shortcuts_record_stop')).length).toBe(1);

    const plain = await harness.open({});
    await plain.page.locator('.intro').waitFor();
    await plain.page.keyboard.press('Escape');
    await plain.page.getByRole('button', { name: 'Settings' }).first().click();
    await plain.page.getByRole('button', { name: 'Shortcuts' }).click();
    await plain.page.getByRole('button', { name: 'Talk to Orvo', exact: true }).click();
    await plain.page.getByText('Recording needs the Orvo desktop app.').waitFor();
  });

  it('marks two enabled bindings whose keys differ only in case, and neither once one is off', async () => {
    const binding = (id: string, keys: string, enabled = true) => ({ id, name: id, keys, enabled, action: { type: 'openOrvo' } });
    const page = await openSettings(desktop({ shortcuts: [binding('one', 'Ctrl+K'), binding('two', 'ctrl+k'), binding('three', '')] }), 'Shortcuts');
    const warning = 'Another shortcut uses the same keys. Only one of them will run.';
    await expect.poll(() => page.getByText(warning).count()).toBe(2);
    await switchOf(page, 'Enable two').click();
    await expect.poll(() => page.getByText(warning).count()).toBe(0);
  });
});

describe('navigation tooltips', () => {
  const tooltip = (page: Page) => page.locator('[role="tooltip"]');

  it('names an item only while its label is cut, beside it, inside the window, and lets clicks through', async () => {
    const wide = await openSettings(desktop(), undefined, 1280, new Date('2026-03-11T09:00:00Z'));
    await wide.clock.pauseAt(new Date('2026-03-11T09:10:00Z'));
    await wide.locator('.settings-nav-item', { hasText: 'Shortcuts' }).hover();
    await wide.clock.runFor(1_000);  // twice the delay before a tooltip shows
    await expect.poll(() => tooltip(wide).count()).toBe(0);

    const page = await openSettings(desktop(), undefined, 860);
    const item = page.locator('.settings-nav-item[aria-label="Shortcuts"]');
    await item.hover();
    await tooltip(page).waitFor();
    await expect.poll(() => tooltip(page).textContent()).toBe('Shortcuts');
    const tip = (await tooltip(page).boundingBox())!;
    const own = (await item.boundingBox())!;
    const next = (await page.locator('.settings-nav-item[aria-label="Permissions"]').boundingBox())!;
    const overlaps = (a: typeof tip, b: typeof tip) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
    expect(overlaps(tip, own)).toBe(false);
    expect(overlaps(tip, next)).toBe(false);
    expect(tip.x).toBeGreaterThanOrEqual(0);
    expect(tip.x + tip.width).toBeLessThanOrEqual(860);
    // A click on the next item reaches it, and the tooltip goes.
    await page.locator('.settings-nav-item[aria-label="Permissions"]').click();
    await page.locator('#settings-permissions').waitFor();
    await expect.poll(() => tooltip(page).count()).toBe(0);
  });

  it("shows a conversation's preview inside the window, beside the entry", async () => {
    const long = 'A preview long enough to need several lines when it is shown: '.repeat(4);
    const script = desktop({}, {
      conversations_list: {
        value: [{ id: 'c1', title: 'Trip', createdAt: '2026-03-11T09:00:00.000Z', updatedAt: new Date().toISOString(), projectId: null, pinned: false, messageCount: 2, preview: long, claudeSessionId: null, cwd: '/home/ada/Orvo', model: null }],
      },
    });
    const { page } = await harness.open({ script, width: 1280, height: 600 });
    await page.locator('.home-headline').waitFor();
    const entry = page.locator('nav[aria-label="Conversations"] .conv-item').first();
    await entry.waitFor();
    await entry.hover();
    await tooltip(page).waitFor();
    const tip = (await tooltip(page).boundingBox())!;
    const own = (await entry.boundingBox())!;
    expect(tip.x).toBeGreaterThanOrEqual(own.x + own.width);
    expect(tip.y).toBeGreaterThanOrEqual(0);
    expect(tip.x + tip.width).toBeLessThanOrEqual(1280);
    expect(tip.y + tip.height).toBeLessThanOrEqual(600);
  });
});

describe('permissions', () => {
  it('asks before "Don\'t ask" and before mouse and keyboard control, and saves the others at once', async () => {
    const page = await openSettings(desktop(), 'Permissions');
    await page.getByRole('radio', { name: /Don't ask/ }).click();
    await page.getByRole('dialog', { name: 'Let Claude act without asking?' }).waitFor();
    expect(await callsOf(page, 'settings_set')).toEqual([]);
    await page.getByRole('dialog').getByRole('button', { name: "Don't ask" }).click();
    await page.getByText("Orvo won't ask before acting").waitFor();

    await switchOf(page, 'Control mouse and keyboard').click();
    await page.getByRole('dialog', { name: 'Let Orvo control your mouse and keyboard?' }).waitFor();
    await page.getByRole('dialog').getByRole('button', { name: 'Cancel' }).click();
    await expect.poll(() => switchOf(page, 'Control mouse and keyboard').getAttribute('aria-checked')).toBe('false');
    await switchOf(page, 'Control mouse and keyboard').click();
    await page.getByRole('dialog').getByRole('button', { name: 'Allow control' }).click();
    await page.getByLabel('Staying in control').waitFor();

    await switchOf(page, 'Run commands').click();
    await expect.poll(async () => (await callsOf(page, 'settings_set')).length).toBe(3);
    const sent = (await callsOf(page, 'settings_set')) as { settings: { permissions: Record<string, unknown> } }[];
    expect(sent.map((s) => s.settings.permissions)).toMatchObject([
      { confirmPolicy: 'never', computerControl: false, shell: true },
      { confirmPolicy: 'never', computerControl: true, shell: true },
      { confirmPolicy: 'never', computerControl: true, shell: false },
    ]);
  });

  it('adds a picked folder once: one that differs only in case and a trailing backslash is already allowed', async () => {
    const page = await openSettings(
      desktop(
        { permissions: { allowedDirs: ['C:\\Users\\Ada\\Work'] } },
        { 'plugin:dialog|open': [{ value: 'c:\\users\\ada\\work\\' }, { value: '/home/ada/notes' }] },
      ),
      'Permissions',
    );
    await page.getByRole('button', { name: 'Add folder' }).click();
    await page.locator('.toast', { hasText: 'That folder is already allowed' }).waitFor();
    expect(await callsOf(page, 'settings_set')).toEqual([]);
    await page.getByRole('button', { name: 'Add folder' }).click();
    await page.getByText('/home/ada/notes').waitFor();
    const [sent] = (await callsOf(page, 'settings_set')) as { settings: { permissions: { allowedDirs: string[] } } }[];
    expect(sent.settings.permissions.allowedDirs).toEqual(['C:\\Users\\Ada\\Work', '/home/ada/notes']);
    expect((await callsOf(page, 'plugin:dialog|open'))[0]).toMatchObject({ directory: true, multiple: false, title: 'Allow Orvo to work in this folder' });
  });
});

describe('MCP servers', () => {
  it('adds a server with its environment, after the dialog refuses a bad line', async () => {
    const page = await openSettings(desktop(), 'Connectors');
    await page.getByText('Running on this PC · port 47830').waitFor();
    await page.getByRole('button', { name: 'Add server' }).click();
    const dialog = page.getByRole('dialog', { name: 'Add MCP server' });
    await dialog.getByRole('button', { name: 'Add server' }).click();
    await dialog.getByText('Give the server a short name.').waitFor();
    await dialog.getByPlaceholder('e.g. github').fill('files');
    await dialog.getByPlaceholder('npx').fill('npx');
    await dialog.locator('textarea').nth(0).fill('-y\n\n  @acme/files-mcp  ');
    await dialog.locator('textarea').nth(1).fill('1TOKEN=abc');
    await dialog.getByText('“1TOKEN=abc” should look like NAME=value.').waitFor();
    await dialog.locator('textarea').nth(1).fill('TOKEN= a=b ');
    await dialog.getByRole('button', { name: 'Add server' }).click();
    await page.locator('.toast', { hasText: 'files added' }).waitFor();
    const [sent] = (await callsOf(page, 'settings_set')) as { settings: { mcpServers: Record<string, unknown>[] } }[];
    expect(sent.settings.mcpServers).toEqual([
      { id: expect.stringMatching(/^[0-9a-f-]{36}$/), name: 'files', transport: 'stdio', command: 'npx', args: ['-y', '@acme/files-mcp'], env: { TOKEN: ' a=b' }, enabled: true },
    ]);
    await expect.poll(() => page.locator('.server-row .mono').textContent()).toBe('npx -y @acme/files-mcp');
  });
});

describe('data', () => {
  it('deletes every conversation one after another, counts the failures and counts again', async () => {
    const list = ['a', 'b', 'c'].map((id) => ({
      id, title: id, createdAt: '2026-03-11T08:00:00Z', updatedAt: '2026-03-11T08:00:00Z', projectId: null, pinned: false, messageCount: 1, preview: '', claudeSessionId: null, cwd: '', model: null,
    }));
    const page = await openSettings(desktop({}, { conversations_list: { value: list } }), 'Data');
    await page.getByText('3 saved conversations.').waitFor();
    // A store that keeps what it could not delete: "b" is busy.
    await page.evaluate((initial) => {
      let stored = initial;
      window.__fakeCore!.reply('conversations_list', () => stored);
      window.__fakeCore!.reply('conversation_delete', (args) => {
        if (args.id === 'b') throw { code: 'io', message: 'busy' };
        stored = stored.filter((c) => c.id !== args.id);
        return null;
      });
    }, list);
    await page.getByRole('button', { name: 'Delete all…' }).click();
    await page.getByRole('dialog', { name: 'Delete 3 conversations?' }).getByRole('button', { name: 'Delete' }).click();
    const toastBox = page.locator('.toast', { hasText: "1 conversation couldn't be deleted" });
    await toastBox.waitFor();
    await expect.poll(() => toastBox.locator('.toast-description').textContent()).toBe('Try again in a moment.');
    await expect.poll(() => callsOf(page, 'conversation_delete')).toEqual([{ id: 'a' }, { id: 'b' }, { id: 'c' }]);
    await page.getByText('1 saved conversation.').waitFor();
  });
});

describe('screenshots', () => {
  it('takes the settings groups as a person sees them', async () => {
    const script = desktop({
      sleepAfterMinutes: 7,
      permissions: { computerControl: true, allowedDirs: ['/home/ada/Projects'] },
      shortcuts: [
        { id: 'quick-chat', name: 'Quick chat', keys: 'Super+Shift+A', enabled: true, action: { type: 'quickChat' } },
        { id: 'b', name: 'Summarise clipboard', keys: 'Ctrl+Alt+S', enabled: true, action: { type: 'instruction', text: 'Summarise what is on my clipboard.' } },
        { id: 'c', name: 'Talk', keys: 'super+shift+a', enabled: true, action: { type: 'talk' } },
      ],
      mcpServers: [{ id: 's1', name: 'github', transport: 'http', url: 'https://mcp.example.com/github', enabled: true }],
    });
    for (const [group, file, width] of [
      ['General', 'settings-general', 1280],
      ['Orvo', 'settings-orvo', 1280],
      ['Shortcuts', 'settings-shortcuts', 1280],
      ['Permissions', 'settings-permissions', 860],
      ['Connectors', 'settings-connectors', 1280],
      ['Data', 'settings-data-light', 1280],
    ] as const) {
      const themed = file.endsWith('light') ? { ...script, commands: { ...script.commands, settings_get: { value: { startup: { animation: 'off' }, appearance: { theme: 'light' } } } } } : script;
      const page = await openSettings(themed, group, width);
      await atRest(page);
      await page.screenshot({ path: `${shotDir}${file}.png`, fullPage: false });
    }
  });
});
