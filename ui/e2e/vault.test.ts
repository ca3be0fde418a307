import { mkdirSync } from 'node:fs';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { FakeCoreScript } from '../src/testing/fakeCore';
import { callsOf, startHarness, type Harness } from './harness';

const shotDir = new URL('./.out/', import.meta.url).pathname;
const NOW = new Date('2026-03-11T09:30:00Z');

function entry(id: string, kind: string, title: string, extra: Record<string, unknown> = {}) {
  return {
    id,
    kind,
    title,
    username: null,
    url: null,
    service: null,
    email: null,
    aiAccess: 'ask',
    hasSecret: true,
    hasNotes: false,
    createdAt: '2026-03-01T10:00:00.000Z',
    updatedAt: '2026-03-01T10:00:00.000Z',
    lastUsedAt: null,
    ...extra,
  };
}

const ITEMS = [
  entry('g', 'login', 'GitHub', { username: 'ada', url: 'https://github.com/login', hasNotes: true, lastUsedAt: '2026-03-11T09:00:00.000Z' }),
  entry('e', 'apiKey', 'Voices', { service: 'elevenlabs', aiAccess: 'always' }),
  entry('m', 'email', 'ada@example.com', { username: 'ada@example.com', service: 'gmail', email: { address: 'ada@example.com', imapHost: 'imap.gmail.com', imapPort: 993, username: 'ada@example.com' } }),
  entry('n', 'note', 'Wi-Fi at home', { aiAccess: 'never' }),
];

const LOG = [
  { id: 'l1', entryId: 'g', entryTitle: 'GitHub', at: '2026-03-11T09:00:00.000Z', actor: 'user', action: 'reveal', reason: '' },
  { id: 'l2', entryId: 'e', entryTitle: 'Voices', at: '2026-03-11T09:20:00.000Z', actor: 'mivor', action: 'denied', reason: 'System authentication cancelled' },
];

function desktop(extra: FakeCoreScript['commands'] = {}): FakeCoreScript {
  return {
    label: 'main',
    commands: {
      app_info: { value: { version: '0.3.0', platform: 'linux', startHidden: false, mcpPort: null } },
      settings_get: { value: { startup: { animation: 'off' } } },
      claude_status: { value: { ready: true, mode: 'subscription', cli: { installed: true, version: '2.1.0' } } },
      conversations_list: { value: [] },
      vault_status: { value: { ready: true, helloAvailable: true, entryCount: ITEMS.length, storage: 'AES-256-GCM · key in the system keyring' } },
      vault_list: { value: ITEMS },
      vault_access_log: { value: LOG },
      vault_reveal: { value: { secret: 'hunter2-horse-battery', notes: 'Recovery codes are in the safe.' } },
      vault_copy: { value: null },
      vault_delete: { value: null },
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


async function openVault(script: FakeCoreScript, options: { clock?: Date; width?: number } = {}) {
  const { page } = await harness.open({ script, width: options.width ?? 1280, height: 860, clock: options.clock });
  await page.locator('.home-headline').waitFor();
  await page.getByRole('button', { name: 'Vault' }).first().click();
  await page.locator('.vault-page').waitFor();
  return page;
}

const row = (page: Page, title: string) => page.locator('.vault-item', { has: page.locator('.vault-title', { hasText: title }) });

describe('vault list', () => {
  it('lists items by title with their second lines, badges and uses, and finds an API key by its service label', async () => {
    const page = await openVault(desktop(), { clock: NOW });
    await page.locator('.vault-title').first().waitFor();
    await expect.poll(() => page.locator('.vault-title').allTextContents()).toEqual(['ada@example.com', 'GitHub', 'Voices', 'Wi-Fi at home']);
    await expect.poll(() => page.locator('.vault-subtitle').allTextContents()).toEqual(['ada · github.com', 'ElevenLabs', 'Secure note']);
    await expect.poll(() => row(page, 'GitHub').locator('.vault-used').textContent()).toBe('Used 30 min ago');
    await expect.poll(() => row(page, 'Voices').locator('.badge').getAttribute('title')).toBe(
      'Orvo access: Always. Orvo may use it without asking — for example to sign in or call an API for you. Every use is logged.',
    );
    await expect.poll(() => page.locator('.vault-status').textContent()).toBe(
      'Encrypted with AES-256 · key protected by the system keyring · System authentication required to reveal',
    );

    await page.getByRole('searchbox', { name: 'Search the vault' }).fill('elevenLABS');
    await expect.poll(() => page.locator('.vault-title').allTextContents()).toEqual(['Voices']);
    await page.getByRole('radio', { name: 'Notes' }).click();
    await page.getByText('Nothing matches “elevenLABS” in notes.').waitFor();
  });

  it.each([
    [
      'locked',
      { vault_status: { value: { ready: false, helloAvailable: true, entryCount: 0, storage: 'x' } } },
      'The vault is locked',
      "Locked — the encryption key isn't available.",
    ],
    ['starting', { vault_status: { error: { code: 'not_ready', message: 'The vault is still starting. Try again in a moment.' } } }, "Couldn't open the vault", 'Your secrets, encrypted on this PC.'],
    ['empty, with no vault file yet', { vault_list: { value: [] } }, 'Your vault is empty', null],
  ])('shows the %s state', async (_name, extra, heading, line) => {
    const page = await openVault(desktop(extra as FakeCoreScript['commands']));
    await page.locator('.vault-state h2', { hasText: heading }).waitFor();
    if (line) await expect.poll(() => page.locator('.vault-status').textContent()).toBe(line);
    if (heading === 'The vault is locked') {
      expect(await callsOf(page, 'vault_list')).toEqual([]);
      await expect.poll(() => page.getByRole('button', { name: 'Add item' }).count()).toBe(0);
      await expect.poll(() => page.locator('.vault-log').count()).toBe(0);
    }
    if (heading === "Couldn't open the vault") {
      await page.evaluate(() =>
        window.__fakeCore!.reply('vault_status', { value: { ready: true, helloAvailable: false, entryCount: 0, storage: 'x' } }),
      );
      await page.getByRole('button', { name: 'Try again' }).click();
      await page.locator('.vault-title', { hasText: 'GitHub' }).waitFor();
      await expect.poll(() => page.locator('.vault-status').textContent()).toContain("System authentication isn't set up on this PC");
    }
    if (heading === 'Your vault is empty') await expect.poll(() => page.getByRole('button', { name: 'Add item' }).count()).toBe(1);
  });

  it('follows vault://changed and hides a revealed item that left the list', async () => {
    const page = await openVault(desktop());
    await row(page, 'GitHub').getByRole('button', { name: 'Reveal GitHub' }).click();
    await page.getByText('hunter2-horse-battery').waitFor();
    await page.evaluate((items) => window.__fakeCore!.emit('vault://changed', items), ITEMS.slice(1));
    await expect.poll(() => page.locator('.vault-title').allTextContents()).toEqual(['ada@example.com', 'Voices', 'Wi-Fi at home']);
    await expect.poll(() => page.getByText('hunter2-horse-battery').count()).toBe(0);
  });
});

describe('reveal and copy', () => {
  it('reveals with a countdown that starts at 20 and hides itself after 20 seconds', async () => {
    const page = await openVault(desktop(), { clock: NOW });
    // Stop the page's clock so a slow machine cannot move the countdown between reads.
    await page.clock.pauseAt(new Date(NOW.getTime() + 60_000));
    await row(page, 'GitHub').getByRole('button', { name: 'Reveal GitHub' }).click();
    const panel = page.getByRole('region', { name: 'Revealed secret' });
    await panel.waitFor();
    await expect.poll(() => panel.locator('.reveal-secret').textContent()).toBe('hunter2-horse-battery');
    await expect.poll(() => panel.locator('.reveal-notes').textContent()).toBe('Recovery codes are in the safe.');
    await expect.poll(() => panel.locator('.reveal-countdown').textContent()).toBe('Hides in 20 s');
    await panel.getByRole('button', { name: 'Mask' }).click();
    await expect.poll(() => panel.locator('.reveal-secret').textContent()).toBe('••••••••••••');
    await expect.poll(() => panel.locator('.reveal-notes').count()).toBe(0);
    await panel.getByRole('button', { name: 'Show' }).click();
    await page.clock.runFor(5_100);
    await expect.poll(() => panel.locator('.reveal-countdown').textContent()).toBe('Hides in 15 s');
    await page.clock.runFor(15_000);
    await expect.poll(() => panel.count()).toBe(0);
    await expect.poll(() => callsOf(page, 'vault_reveal')).toEqual([{ id: 'g' }]);
  });

  it('copies from the row and from the panel, and a second click hides', async () => {
    const page = await openVault(desktop());
    await row(page, 'Voices').getByRole('button', { name: 'Copy secret for Voices' }).click();
    await page.locator('.toast', { hasText: 'Copied — clears in 30 s' }).waitFor();
    await row(page, 'GitHub').getByRole('button', { name: 'Reveal GitHub' }).click();
    await page.getByRole('button', { name: 'Copy (clears in 30 s)' }).click();
    await expect.poll(async () => (await callsOf(page, 'vault_copy')).length).toBe(2);
    await expect.poll(() => callsOf(page, 'vault_copy')).toEqual([{ id: 'e' }, { id: 'g' }]);
    await expect.poll(() => page.getByRole('region', { name: 'Revealed secret' }).count()).toBe(1);
    await row(page, 'GitHub').getByRole('button', { name: 'Hide GitHub' }).click();
    await expect.poll(() => page.getByRole('region', { name: 'Revealed secret' }).count()).toBe(0);
    expect((await callsOf(page, 'vault_reveal')).length).toBe(1);
  });

  it.each([
    ['cancelled', { code: 'verification_cancelled', message: 'System authentication verification was cancelled, so the secret stays hidden.' }, 'Reveal cancelled', null],
    ['failed', { code: 'verification_failed', message: "System authentication couldn't verify you (too many attempts). The secret stays hidden." }, "Couldn't reveal", "System authentication couldn't verify you (too many attempts). The secret stays hidden."],
  ])('a %s verification is told as the owner expects', async (_name, error, title, description) => {
    const page = await openVault(desktop({ vault_reveal: { error } }));
    await row(page, 'GitHub').getByRole('button', { name: 'Reveal GitHub' }).click();
    const toastBox = page.locator('.toast', { hasText: title });
    await toastBox.waitFor();
    await expect.poll(() => toastBox.locator('.toast-description').count()).toBe(description ? 1 : 0);
    if (description) await expect.poll(() => toastBox.locator('.toast-description').textContent()).toBe(description);
    await expect.poll(() => page.getByRole('region', { name: 'Revealed secret' }).count()).toBe(0);
  });
});

describe('while the system asks', () => {
  it('lays the name of what it asks for over the search, and the list keeps its place', async () => {
    const page = await openVault(desktop());
    const first = page.locator('.vault-title').first();
    const top = () => first.evaluate((e) => Math.round(e.getBoundingClientRect().top));
    const before = await top();
    await page.evaluate(() => window.__fakeCore!.emit('vault://verifying', { entryId: 'g', message: 'Orvo: show the secret for “GitHub”' }));
    const banner = page.getByRole('status').filter({ hasText: 'Orvo: show the secret for “GitHub”' });
    await banner.waitFor();
    expect(await top()).toBe(before);
    // Opaque, so that the search under it does not show through the text.
    expect(await banner.evaluate((e) => getComputedStyle(e).backgroundColor)).not.toMatch(/rgba\(.*, 0\)|transparent/);
    await page.evaluate(() => window.__fakeCore!.emit('vault://verifying', { entryId: 'g', message: null }));
    await banner.waitFor({ state: 'detached' });
    expect(await top()).toBe(before);
  });
});

describe('editing', () => {
  it('adds a login and shows it in the list', async () => {
    const page = await openVault(desktop());
    await page.evaluate(() =>
      window.__fakeCore!.reply('vault_create', (args) => {
        const input = args.input as Record<string, unknown>;
        return { ...input, id: 'new', hasSecret: true, hasNotes: false, createdAt: '2026-03-11T09:30:00.000Z', updatedAt: '2026-03-11T09:30:00.000Z', lastUsedAt: null };
      }),
    );
    await page.getByRole('button', { name: 'Add item' }).click();
    await page.getByRole('menuitem', { name: 'Login' }).click();
    const dialog = page.getByRole('dialog', { name: 'New login' });
    await dialog.getByRole('button', { name: 'Add to vault' }).click();
    await dialog.getByText('Give it a name, e.g. the website.').waitFor();
    expect(await callsOf(page, 'vault_create')).toEqual([]);
    await dialog.getByPlaceholder('e.g. GitHub').fill('  Codeberg ');
    await dialog.getByPlaceholder('Email or username').fill(' ada ');
    await dialog.getByRole('textbox', { name: 'Password' }).fill('correct horse');
    await dialog.getByPlaceholder('github.com').fill('codeberg.org');
    await dialog.getByRole('button', { name: 'Add to vault' }).click();
    await page.locator('.toast', { hasText: 'Added to your vault' }).waitFor();
    await expect.poll(() => callsOf(page, 'vault_create')).toEqual([
      {
        input: {
          kind: 'login',
          title: 'Codeberg',
          username: 'ada',
          url: 'https://codeberg.org/',
          service: null,
          email: null,
          aiAccess: 'ask',
          secret: 'correct horse',
          notes: null,
        },
      },
    ]);
    await row(page, 'Codeberg').waitFor();
  });

  it('an edit that leaves the password alone sends secret null; typing a new one sends it', async () => {
    const page = await openVault(desktop({ vault_update: { echoArg: 'input' } }));
    await page.evaluate(() =>
      window.__fakeCore!.reply('vault_update', (args) => ({ ...(args.input as object), id: args.id, hasSecret: true, hasNotes: true, createdAt: '', updatedAt: '', lastUsedAt: null })),
    );
    await row(page, 'GitHub').locator('.vault-row-text').click();
    let dialog = page.getByRole('dialog', { name: 'Edit login' });
    await expect.poll(() => dialog.getByRole('textbox', { name: 'Password' }).getAttribute('placeholder')).toBe('Saved — leave empty to keep it');
    await dialog.getByText('Saved secrets stay hidden while you edit.').waitFor();
    await dialog.getByPlaceholder('Email or username').fill('ada.lovelace');
    await dialog.getByRole('button', { name: 'Save' }).click();
    await page.locator('.toast', { hasText: 'Saved' }).waitFor();

    await row(page, 'GitHub').locator('.vault-row-text').click();
    dialog = page.getByRole('dialog', { name: 'Edit login' });
    await dialog.getByRole('textbox', { name: 'Password' }).fill('n3w-Password!');
    await dialog.getByRole('button', { name: 'Save' }).click();
    await expect.poll(async () => (await callsOf(page, 'vault_update')).length).toBe(2);
    const sent = (await callsOf(page, 'vault_update')) as { id: string; input: Record<string, unknown> }[];
    expect(sent.map((s) => [s.id, s.input.username, s.input.secret, s.input.notes])).toEqual([
      ['g', 'ada.lovelace', null, null],
      ['g', 'ada.lovelace', 'n3w-Password!', null],
    ]);
  });

  it('fills the fields from "Reveal to edit" without counting it as typing', async () => {
    const page = await openVault(desktop());
    await page.evaluate(() =>
      window.__fakeCore!.reply('vault_update', (args) => ({ ...(args.input as object), id: args.id, hasSecret: true, hasNotes: true, createdAt: '', updatedAt: '', lastUsedAt: null })),
    );
    await row(page, 'GitHub').locator('.vault-row-text').click();
    const dialog = page.getByRole('dialog', { name: 'Edit login' });
    await dialog.getByRole('button', { name: 'Reveal to edit' }).click();
    await expect.poll(() => dialog.getByRole('textbox', { name: 'Password' }).inputValue()).toBe('hunter2-horse-battery');
    await expect.poll(() => dialog.locator('textarea').inputValue()).toBe('Recovery codes are in the safe.');
    await dialog.getByRole('button', { name: 'Save' }).click();
    await expect.poll(async () => (await callsOf(page, 'vault_update')).length).toBe(1);
    const [sent] = (await callsOf(page, 'vault_update')) as { input: Record<string, unknown> }[];
    expect([sent.input.secret, sent.input.notes]).toEqual([null, null]);
  });

  it('tests an e-mail account as typed without saving it, so Cancel keeps the vault as it was', async () => {
    const connected = 'Connected to ada@gmail.com (imap.gmail.com). 3 unread messages in the inbox.';
    const page = await openVault(
      desktop({
        email_test: [
          { value: { ok: true, message: connected, unread: 3 } },
          { value: { ok: false, message: 'imap.gmail.com rejected the sign-in for ada@example.com (Invalid credentials).', unread: 0 } },
        ],
      }),
    );
    await page.getByRole('button', { name: 'Add item' }).click();
    await page.getByRole('menuitem', { name: 'Email account' }).click();
    const dialog = page.getByRole('dialog', { name: 'New email account' });
    await dialog.getByPlaceholder('you@example.com').fill('ada@gmail');
    await dialog.getByRole('button', { name: 'Test connection' }).click();
    await dialog.getByText('Enter the full email address.').waitFor();
    await dialog.getByText('Paste the app password.').waitFor();
    await dialog.getByPlaceholder('you@example.com').fill('ada@gmail.com');
    await dialog.getByRole('textbox', { name: 'App password' }).fill('abcd efgh ijkl mnop');
    await dialog.getByRole('button', { name: 'Test connection' }).click();
    // The core's one sentence, said once.
    await expect.poll(() => dialog.getByRole('status').textContent()).toBe(connected);
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });

    // A saved account with a mistyped password: tested, cancelled, and the stored one is kept.
    await row(page, 'ada@example.com').locator('.vault-row-text').click();
    const edit = page.getByRole('dialog', { name: 'Edit email account' });
    await edit.getByRole('textbox', { name: 'App password' }).fill('mistyped');
    await edit.getByRole('button', { name: 'Test connection' }).click();
    await edit.getByText('rejected the sign-in', { exact: false }).waitFor();
    await edit.getByRole('button', { name: 'Cancel' }).click();
    await edit.waitFor({ state: 'detached' });

    expect(await callsOf(page, 'vault_create')).toEqual([]);
    expect(await callsOf(page, 'vault_update')).toEqual([]);
    await expect.poll(() => callsOf(page, 'email_test')).toMatchObject([
      {
        vaultEntryId: null,
        input: {
          kind: 'email',
          title: 'ada@gmail.com',
          service: 'gmail',
          email: { address: 'ada@gmail.com', imapHost: 'imap.gmail.com', imapPort: 993, username: 'ada@gmail.com' },
          secret: 'abcd efgh ijkl mnop',
        },
      },
      { vaultEntryId: 'm', input: { kind: 'email', secret: 'mistyped' } },
    ]);
  });

  it('deletes after confirmation and says so', async () => {
    const page = await openVault(desktop());
    await row(page, 'Wi-Fi at home').getByRole('button', { name: 'More for Wi-Fi at home' }).click();
    await page.getByRole('menuitem', { name: 'Delete…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Delete “Wi-Fi at home”?' });
    await dialog.getByRole('button', { name: 'Delete' }).click();
    await page.locator('.toast', { hasText: 'Deleted “Wi-Fi at home”' }).waitFor();
    await expect.poll(() => row(page, 'Wi-Fi at home').count()).toBe(0);
    await expect.poll(() => callsOf(page, 'vault_delete')).toEqual([{ id: 'n' }]);
  });
});

describe('access log', () => {
  it('lists entries newest first and loads again after a reveal', async () => {
    const page = await openVault(desktop(), { clock: NOW });
    const entries = page.locator('.access-entry');
    await entries.first().waitFor();
    await expect.poll(() => entries.allTextContents()).toEqual([
      'Orvo was denied access to Voices — System authentication cancelled10 min ago',
      'You revealed GitHub30 min ago',
    ]);
    await expect.poll(() => entries.first().locator('.tone-text-danger').textContent()).toBe('was denied access to');
    await page.evaluate(() =>
      window.__fakeCore!.reply('vault_access_log', {
        value: [{ id: 'l3', entryId: 'g', entryTitle: 'GitHub', at: '2026-03-11T09:30:00.000Z', actor: 'user', action: 'copy', reason: '' }],
      }),
    );
    await row(page, 'GitHub').getByRole('button', { name: 'Copy secret for GitHub' }).click();
    await page.clock.runFor(450);
    await expect.poll(() => entries.allTextContents()).toEqual(['You copied GitHubjust now']);
    expect((await callsOf(page, 'vault_access_log')).length).toBe(2);
  });
});

describe('screenshots', () => {
  it('takes the vault as a person sees it', async () => {
    const page = await openVault(desktop(), { clock: NOW });
    await row(page, 'GitHub').getByRole('button', { name: 'Reveal GitHub' }).click();
    await page.getByRole('region', { name: 'Revealed secret' }).waitFor();
    await page.clock.runFor(6_000);
    await page.screenshot({ path: `${shotDir}vault.png` });
    await page.getByRole('button', { name: 'Add item' }).click();
    await page.getByRole('menuitem', { name: 'Login' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Generate' }).click();
    await page.screenshot({ path: `${shotDir}vault-editor.png` });
    const locked = await openVault(desktop({ vault_status: { value: { ready: false, helloAvailable: false, entryCount: 0, storage: 'x' } } }), { width: 900 });
    await locked.locator('.vault-state').waitFor();
    await locked.screenshot({ path: `${shotDir}vault-locked.png` });
  });
});
