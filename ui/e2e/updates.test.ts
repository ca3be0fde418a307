import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { FakeCoreScript, Reply } from '../src/testing/fakeCore';
import { startHarness, type Harness } from './harness';

function desktop(install: Reply): FakeCoreScript {
  return {
    label: 'main',
    commands: {
      app_info: { value: { version: '2.0.0', platform: 'linux', startHidden: false, mcpPort: null } },
      settings_get: { value: { startup: { animation: 'off' } } },
      claude_status: { value: { ready: false, mode: 'none', usageSource: 'none', cli: { installed: true }, auth: { loggedIn: false }, apiKeyStored: false } },
      conversations_list: { value: [] },
      projects_list: { value: [] },
      automations_list: { value: [] },
      vault_status: { value: { unlocked: true } },
      app_update_install: install,
    },
  };
}

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.close();
});

describe('the "orvo-update" notice', () => {
  it('stays until "Restart", which installs the update the core announced last', async () => {
    // The install never answers: a successful one ends the program.
    const { page } = await harness.open({ script: desktop({ pending: true }), clock: new Date('2026-03-11T09:00:00Z') });
    await page.locator('.home-headline').waitFor();
    await page.evaluate(() => window.__fakeCore!.emit('app://update-available', { version: '2.0.1', notes: null }));
    await page.evaluate(() => window.__fakeCore!.emit('app://update-available', { version: '2.1.0', notes: 'Faster start' }));
    const notice = page.locator('.toast', { hasText: 'is ready' });
    await notice.waitFor();
    await expect.poll(() => notice.count()).toBe(1);
    await expect.poll(() => notice.locator('.toast-title').textContent()).toBe('Orvo 2.1.0 is ready');
    await expect.poll(() => notice.locator('.toast-description').textContent()).toBe('Restart Orvo to get the new version.');
    await page.clock.fastForward('10:00');
    await expect.poll(() => notice.count()).toBe(1);

    await notice.getByRole('button', { name: 'Restart' }).click();
    await expect.poll(() => page.evaluate(() => window.__fakeCore!.callsOf('app_update_install').length)).toBe(1);
    await notice.waitFor({ state: 'detached' });
    await expect.poll(() => page.locator('.toast', { hasText: "Couldn't update" }).count()).toBe(0);
  });

  it('says why when the install fails, and the program keeps running', async () => {
    const message = 'The update couldn\'t be installed: `Download request failed with status: 404 Not Found`';
    const { page } = await harness.open({ script: desktop({ error: { code: 'update_failed', message } }) });
    await page.locator('.home-headline').waitFor();
    await page.evaluate(() => window.__fakeCore!.emit('app://update-available', { version: '2.0.1', notes: null }));
    await page.locator('.toast', { hasText: 'Orvo 2.0.1 is ready' }).getByRole('button', { name: 'Restart' }).click();
    const failure = page.locator('.toast', { hasText: "Couldn't update" });
    await failure.waitFor();
    await expect.poll(() => failure.locator('.toast-description').textContent()).toBe(message);
    await expect.poll(() => page.evaluate(() => window.__fakeCore!.callsOf('app_update_install').length)).toBe(1);
    await page.getByRole('button', { name: 'Settings' }).click();
    await page.locator('.page-title', { hasText: 'Settings' }).waitFor();
  });
});
