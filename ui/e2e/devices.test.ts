import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type { FakeCoreScript } from '../src/testing/fakeCore';
import { callsOf, useHarness } from './harness';

const shotDir = new URL('./.out/', import.meta.url).pathname;
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

const screen = (index: number, x: number, width: number, height: number) => ({ index, name: '', x, y: 0, width, height, scaleFactor: 1, primary: index === 0 });
const office = {
  address: '192.168.1.20:47821', id: 'office-pc-0001', lastSeen: null, monitors: [screen(0, 0, 1920, 1080), screen(1, 1920, 2560, 1440)],
  name: 'Office PC', online: true, os: 'Windows 11 Pro', pairedAt: '2026-03-11T09:29:00.000Z',
};
const agent = {
  addresses: ['192.168.1.5:47821'], connected: null, controllers: ['Laptop'], enabled: true, message: null, name: 'Den PC',
  pairingCode: null, pairingExpiresAt: null, port: 47821, running: true,
};

function desktop(extra: FakeCoreScript['commands'] = {}): FakeCoreScript {
  return {
    label: 'main',
    commands: {
      app_info: { value: { version: '0.3.0', platform: 'linux', startHidden: false, mcpPort: null } },
      settings_get: { value: { startup: { animation: 'off' }, devices: { agentEnabled: true, agentName: '', agentPort: 47821, allowScreen: true, allowControl: true } } },
      settings_set: { echoArg: 'settings' },
      claude_status: { value: { ready: true, mode: 'subscription', cli: { installed: true, version: '2.1.0' } } },
      conversations_list: { value: [] },
      devices_list: { value: [] },
      agent_status: { value: agent },
      devices_discover: { value: [{ address: '192.168.1.20:47821', id: 'office-pc-0001', name: 'Office PC', paired: false, pairingOpen: true }] },
      device_pair: { value: office },
      device_test: { value: { os: 'Windows 11 Pro', monitors: office.monitors } },
      device_screenshot: { value: { mimeType: 'image/png', image: PNG } },
      ...extra,
    },
  };
}

const harness = useHarness(shotDir);

async function openDevices(script: FakeCoreScript): Promise<Page> {
  const { page } = await harness().open({ script, width: 1280, height: 900 });
  await page.locator('.home-headline').waitFor();
  await page.getByRole('button', { name: 'Settings' }).first().click();
  await page.getByRole('button', { name: 'Connectors', exact: true }).click();
  await page.locator('#settings-devices').waitFor();
  return page;
}

describe('the devices panel', () => {
  it('pairs a found PC by its code, then tests it with a picture of each screen', async () => {
    const page = await openDevices(desktop());
    await page.getByText('No other PCs yet').waitFor();
    await page.getByText('On · Ready when your other PC needs it').waitFor();
    await page.getByRole('button', { name: 'Add a PC' }).click();
    const wizard = page.getByRole('dialog', { name: 'Add a PC' });
    await wizard.getByText('Ready to pair').click();
    await wizard.getByText('Enter the 6-digit code shown on Office PC.').waitFor();
    await wizard.getByLabel('Pairing code').pressSequentially('482 913');
    await wizard.getByText('Office PC is ready · 2 monitors').waitFor();
    await expect.poll(() => callsOf(page, 'device_pair')).toEqual([{ address: '192.168.1.20:47821', code: '482913' }]);
    await wizard.getByRole('button', { name: 'Done' }).click();

    await page.evaluate((pc) => window.__fakeCore!.emit('devices://changed', [pc]), office);
    await page.getByText('Online · 2 monitors · 1920×1080, 2560×1440').waitFor();
    await page.getByRole('button', { name: 'More for Office PC' }).click();
    await page.getByRole('menuitem', { name: 'Test connection' }).click();
    const test = page.getByRole('dialog', { name: 'Test Office PC' });
    await test.getByText(/^Connected · \d+ ms · Windows 11 Pro · 2 monitors$/).waitFor();
    await expect.poll(() => test.locator('img').evaluateAll((images) => images.map((i) => (i as HTMLImageElement).naturalWidth))).toEqual([1, 1]);
    await expect.poll(() => callsOf(page, 'device_screenshot')).toEqual([
      { id: 'office-pc-0001', monitor: 0 },
      { id: 'office-pc-0001', monitor: 1 },
    ]);
    await page.screenshot({ path: `${shotDir}devices-test.png` });
  });

  it('shows this PC’s code and counts it down', async () => {
    const page = await openDevices(
      desktop({ agent_open_pairing: { value: { ...agent, pairingCode: '042137', pairingExpiresAt: new Date(Date.now() + 90_000).toISOString() } } }),
    );
    await page.getByRole('button', { name: 'Pair a new controller' }).click();
    await page.getByText('042 137').waitFor();
    const countdown = page.getByText(/^Expires in 1:\d\d$/);
    const first = await countdown.textContent();
    await expect.poll(() => countdown.textContent(), { timeout: 15_000 }).not.toBe(first);
    await page.locator('#settings-devices').screenshot({ path: `${shotDir}devices-agent.png` });
  });
});
