// Fast typing followed at once by a click: on a save button, on "Test connection" or on the next field. On a busy
// machine the web view hands the click on while the last keys typed before it are still on their way; here the
// keys and the click are sent with the times the owner made them, the keys at the pace of a busy page and the
// click when it is made, ahead of them, and the page runs slowed and beside a CPU load of its own. What the field
// holds once the typing is done is what is saved or sent, and the keys stay in the field they were typed in.
import { spawn, type ChildProcess } from 'node:child_process';
import type { CDPSession, Locator, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { FakeCoreScript } from '../src/testing/fakeCore';
import { EMPTY_DESKTOP, callsOf, useHarness } from './harness';

const harness = useHarness();

const TEXT = 'summarise my projects for the digest';
// A server's name takes no spaces.
const SERVER_NAME = 'files_on_the_nas_box';
const KEY_MS = 20;
// The pace of a page that takes its time over each key.
const BUSY_KEY_MS = 75;
// The page runs this many times slower than the machine would run it...
const CPU_SLOWDOWN = 4;
// ...beside this many busy processes.
const LOAD_WORKERS = 2;

let load: ChildProcess[] = [];
beforeAll(() => {
  load = Array.from({ length: LOAD_WORKERS }, () =>
    spawn('nice', ['-n', '10', process.execPath, '-e', 'for (;;) {}'], { stdio: 'ignore' }),
  );
});
afterAll(() => {
  for (const worker of load) worker.kill('SIGKILL');
});

function desktop(extra: FakeCoreScript['commands'] = {}): FakeCoreScript {
  return {
    label: 'main',
    chat: { replies: [{ steps: [{ text: 'Done.' }] }] },
    commands: {
      ...EMPTY_DESKTOP,
      settings_get: { value: { startup: { animation: 'off' }, voice: { enabled: false } } },
      settings_set: { value: null },
      automation_create: { echoArg: 'automation' },
      email_test: { value: { ok: false, message: 'Check the username and password' } },
      ...extra,
    },
  };
}

const sleepUntil = (ms: number) => new Promise((resolve) => setTimeout(resolve, Math.max(0, ms - Date.now())));

/** One key as the keyboard makes it, made at `madeAt` (ms since the epoch). */
async function key(cdp: CDPSession, char: string, madeAt: number) {
  const timestamp = madeAt / 1000;
  await cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', key: char, text: char, unmodifiedText: char, timestamp });
  await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', key: char, timestamp: timestamp + 0.005 });
}

/**
 * Types `text` into the focused field at 20 ms a key and clicks `target` right after the last key, on a page
 * that takes `BUSY_KEY_MS` over each key: the keys come at that pace, the click comes when it is made, ahead of
 * the keys still on their way. Then types `after`, made after the click.
 */
async function typeAndClick(page: Page, target: Locator, text: string, after = '') {
  const box = (await target.boundingBox())!;
  const mouse = { x: box.x + box.width / 2, y: box.y + box.height / 2, button: 'left' as const, clickCount: 1 };
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: CPU_SLOWDOWN });
  try {
    const start = Date.now() + 50;
    const chars = [...text];
    const clickAt = start + chars.length * KEY_MS;
    let clicked = false;
    const click = async () => {
      await sleepUntil(clickAt);
      await cdp.send('Input.dispatchMouseEvent', { type: 'mousePressed', ...mouse, buttons: 1, timestamp: clickAt / 1000 });
      await cdp.send('Input.dispatchMouseEvent', { type: 'mouseReleased', ...mouse, buttons: 0, timestamp: (clickAt + 30) / 1000 });
      clicked = true;
    };
    for (const [i, char] of chars.entries()) {
      const comes = start + i * BUSY_KEY_MS;
      if (!clicked && comes > clickAt) await click();
      await sleepUntil(comes);
      await key(cdp, char, start + i * KEY_MS);
    }
    if (!clicked) await click();
    const afterStart = Date.now();
    for (const [i, char] of [...after].entries()) {
      await sleepUntil(afterStart + i * KEY_MS);
      await key(cdp, char, Date.now());
    }
  } finally {
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });
    await cdp.detach();
  }
}

async function addItem(page: Page, kind: string, dialogName: string) {
  await page.evaluate(() =>
    window.__fakeCore!.reply('vault_create', (args) => ({
      ...(args.input as Record<string, unknown>),
      id: 'new',
      hasSecret: true,
      hasNotes: false,
      createdAt: '2026-03-11T09:30:00.000Z',
      updatedAt: '2026-03-11T09:30:00.000Z',
      lastUsedAt: null,
    })),
  );
  await page.getByRole('button', { name: 'Vault' }).first().click();
  await page.getByRole('button', { name: 'Add item' }).click();
  await page.getByRole('menuitem', { name: kind }).click();
  return page.getByRole('dialog', { name: dialogName });
}

const vaultInput = async (page: Page) => {
  const [call] = await callsOf(page, 'vault_create');
  return call?.input as { title?: string; secret?: string; username?: string } | undefined;
};

interface Form {
  name: string;
  text: string;
  open: (page: Page) => Promise<{ field: Locator; button: Locator }>;
  saved: (page: Page) => Promise<string | undefined>;
}

const SAVES: Form[] = [
  {
    name: 'the automation editor',
    text: TEXT,
    async open(page) {
      await page.getByRole('button', { name: 'Automations' }).first().click();
      await page.getByRole('button', { name: 'New automation' }).click();
      const editor = page.getByRole('dialog', { name: 'New automation' });
      await editor.getByLabel('Name').fill('Digest');
      await editor.getByRole('button', { name: 'Add action' }).click();
      await editor.getByRole('menuitem', { name: /^Ask Orvo/ }).click();
      return { field: editor.getByLabel('Prompt'), button: editor.getByRole('button', { name: 'Create automation' }) };
    },
    async saved(page) {
      const [call] = await callsOf(page, 'automation_create');
      return (call?.automation as { actions: { prompt?: string }[] } | undefined)?.actions[0]?.prompt;
    },
  },
  {
    name: 'the composer',
    text: TEXT,
    async open(page) {
      return { field: page.getByRole('textbox', { name: 'Message' }), button: page.getByRole('button', { name: 'Send' }) };
    },
    async saved(page) {
      const [call] = await callsOf(page, 'chat_send');
      return (call?.input as { text?: string } | undefined)?.text;
    },
  },
  {
    name: "the vault's new login",
    text: 'Garden plan for the spring beds',
    async open(page) {
      const dialog = await addItem(page, 'Login', 'New login');
      return { field: dialog.getByPlaceholder('e.g. GitHub'), button: dialog.getByRole('button', { name: 'Add to vault' }) };
    },
    saved: async (page) => (await vaultInput(page))?.title,
  },
  {
    name: "the settings' new MCP server",
    text: SERVER_NAME,
    async open(page) {
      await page.getByRole('button', { name: 'Settings' }).first().click();
      await page.locator('.settings-nav-item[aria-label="Connectors"]').click();
      await page.getByRole('button', { name: 'Add server' }).click();
      const dialog = page.getByRole('dialog', { name: 'Add MCP server' });
      await dialog.getByPlaceholder('npx').fill('npx');
      return { field: dialog.getByPlaceholder('e.g. github'), button: dialog.getByRole('button', { name: 'Add server' }) };
    },
    async saved(page) {
      const [call] = (await callsOf(page, 'settings_set')) as { settings?: { mcpServers?: { name: string }[] } }[];
      return call?.settings?.mcpServers?.[0]?.name;
    },
  },
  {
    name: "the e-mail account's Test connection",
    text: 'Tr0ub4dor&3xyz',
    async open(page) {
      const dialog = await addItem(page, 'Email account', 'New email account');
      await dialog.getByPlaceholder('you@example.com').fill('owner@example.com');
      return { field: dialog.getByLabel('App password'), button: dialog.getByRole('button', { name: 'Test connection' }) };
    },
    async saved(page) {
      const [call] = await callsOf(page, 'email_test');
      return (call?.input as { secret?: string } | undefined)?.secret;
    },
  },
];

async function start() {
  const { page } = await harness().open({ script: desktop() });
  await page.locator('.home-headline').waitFor();
  return page;
}

describe('a click right after fast typing on a busy machine', () => {
  it.each(SAVES)('keeps every key in $name', async (form) => {
    const page = await start();
    const { field, button } = await form.open(page);
    await field.click();
    await typeAndClick(page, button, form.text);
    await expect.poll(() => form.saved(page)).toBe(form.text);
  });

  it('keeps the keys in the field they were typed in when the next field is clicked, and the keys after it there', async () => {
    const page = await start();
    const dialog = await addItem(page, 'Login', 'New login');
    const title = dialog.getByPlaceholder('e.g. GitHub');
    const username = dialog.getByPlaceholder('Email or username');
    await title.click();
    await typeAndClick(page, username, 'Garden plan for the spring beds', 'owner');
    await expect(title.inputValue()).resolves.toBe('Garden plan for the spring beds');
    await expect.poll(() => username.inputValue()).toBe('owner');
    await expect(username.evaluate((el) => el === document.activeElement)).resolves.toBe(true);
  });

  it("keeps an API key whole when the Title is clicked right after it, and the title's keys in the Title", async () => {
    const page = await start();
    const dialog = await addItem(page, 'API key', 'New API key');
    const secret = dialog.getByLabel('Key', { exact: true });
    await secret.click();
    await typeAndClick(page, dialog.getByPlaceholder('Optional'), 'sk-ant-test-0123456789', 'Claude at work');
    await dialog.getByRole('button', { name: 'Add to vault' }).click();
    await expect.poll(() => vaultInput(page)).toMatchObject({ secret: 'sk-ant-test-0123456789', title: 'Claude at work' });
  });
});
