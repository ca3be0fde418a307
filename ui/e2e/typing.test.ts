// Fast typing followed at once by a click on the form's button: what the field holds once the typing is done is
// what is saved or sent. The click is made while the last keys are still on their way, as the web view does when
// it hands a click on ahead of key presses it still holds.
import type { Locator, Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type { FakeCoreScript } from '../src/testing/fakeCore';
import { EMPTY_DESKTOP, callsOf, useHarness } from './harness';

const harness = useHarness();

const TEXT = 'summarise my project';
// A server's name takes no spaces.
const SERVER_NAME = 'files_on_the_nas_box';
// The click lands with this many keys still to come.
const KEYS_LEFT = 4;

function desktop(extra: FakeCoreScript['commands'] = {}): FakeCoreScript {
  return {
    label: 'main',
    chat: { replies: [{ steps: [{ text: 'Done.' }] }] },
    commands: {
      ...EMPTY_DESKTOP,
      settings_get: { value: { startup: { animation: 'off' }, voice: { enabled: false } } },
      settings_set: { value: null },
      automation_create: { echoArg: 'automation' },
      ...extra,
    },
  };
}

/** Types the text into the field at 20 ms a key and clicks the button while the last keys are still to come. */
async function typeAndClick(page: Page, field: Locator, button: Locator, text: string) {
  await field.click();
  const typing = field.pressSequentially(text, { delay: 20 });
  await page.waitForFunction(
    ({ length }) => {
      const active = document.activeElement as HTMLInputElement | HTMLTextAreaElement | null;
      return (active?.value ?? '').length >= length;
    },
    { length: text.length - KEYS_LEFT },
    { polling: 'raf' },
  );
  await button.click();
  await typing;
}

interface Form {
  name: string;
  text: string;
  open: (page: Page) => Promise<{ field: Locator; button: Locator }>;
  saved: (page: Page) => Promise<string | undefined>;
}

const FORMS: Form[] = [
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
    text: TEXT,
    async open(page) {
      await page.evaluate(() =>
        window.__fakeCore!.reply('vault_create', (args) => ({
          ...(args.input as Record<string, unknown>),
          id: 'new',
          hasSecret: false,
          hasNotes: false,
          createdAt: '2026-03-11T09:30:00.000Z',
          updatedAt: '2026-03-11T09:30:00.000Z',
          lastUsedAt: null,
        })),
      );
      await page.getByRole('button', { name: 'Vault' }).first().click();
      await page.getByRole('button', { name: 'Add item' }).click();
      await page.getByRole('menuitem', { name: 'Login' }).click();
      const dialog = page.getByRole('dialog', { name: 'New login' });
      return { field: dialog.getByPlaceholder('e.g. GitHub'), button: dialog.getByRole('button', { name: 'Add to vault' }) };
    },
    async saved(page) {
      const [call] = await callsOf(page, 'vault_create');
      return (call?.input as { title?: string } | undefined)?.title;
    },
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
];

describe('a click right after fast typing', () => {
  it.each(FORMS)('keeps every key in $name', async (form) => {
    const { page } = await harness().open({ script: desktop() });
    await page.locator('.home-headline').waitFor();
    const { field, button } = await form.open(page);
    await typeAndClick(page, field, button, form.text);
    await expect.poll(() => form.saved(page)).toBe(form.text);
  });
});
