import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mount, unmountAll } from '../chat/testing/render';
import { applySettingsChanged, resetSettingsStore } from '../stores/settings';
import { resetToasts, useToasts } from '../stores/toasts';
import { installFakeCore, type FakeCore, type FakeCoreScript } from '../testing/fakeCore';
import { DevicesSettingsPanel } from './DevicesSettingsPanel';
import { resetDevices } from './useDevices';

const flush = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });

const screen = (index: number, x: number, width = 1920, height = 1080) => ({ index, name: '', x, y: 0, width, height, scaleFactor: 1, primary: index === 0 });
const pc = (id: string, name: string, over: Record<string, unknown> = {}) => ({
  address: '192.168.1.20:47821', id, lastSeen: null, monitors: [], name, online: true, os: null, pairedAt: '2026-03-01T10:00:00.000Z', ...over,
});
const agent = (over: Record<string, unknown> = {}) => ({
  addresses: ['192.168.1.5:47821', '10.0.0.5:47821'], connected: null, controllers: [], enabled: true, message: null, name: 'Den PC',
  pairingCode: null, pairingExpiresAt: null, port: 47821, running: true, ...over,
});
const found = (id: string, name: string, pairingOpen: boolean, address: string) => ({ address, id, name, paired: false, pairingOpen });

let core: FakeCore;
function start(commands: FakeCoreScript['commands'] = {}, devices: Record<string, unknown> = {}) {
  core = installFakeCore({
    commands: {
      devices_list: { value: [] },
      agent_status: { value: agent() },
      settings_set: { echoArg: 'settings' },
      ...commands,
    },
  });
  applySettingsChanged({ devices: { agentEnabled: true, agentName: '', agentPort: 47821, allowScreen: true, allowControl: true, ...devices } });
  return mount(<DevicesSettingsPanel />).container;
}

const byText = (root: ParentNode, selector: string, text: string) =>
  [...root.querySelectorAll<HTMLElement>(selector)].find((e) => e.textContent?.trim() === text) ?? null;
const button = (root: ParentNode, name: string) =>
  [...root.querySelectorAll('button')].find((b) => b.textContent?.trim() === name || b.getAttribute('aria-label') === name) ?? null;
const click = (element: Element | null) => {
  expect(element).not.toBeNull();
  act(() => (element as HTMLElement).click());
};
function typeInto(input: HTMLInputElement | null, text: string) {
  expect(input).not.toBeNull();
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    setter.call(input, text);
    input!.dispatchEvent(new Event('input', { bubbles: true }));
  });
}
const dialog = () => document.querySelector<HTMLElement>('[role="dialog"]')!;
const codeInput = () => dialog().querySelector<HTMLInputElement>('input[aria-label="Pairing code"]');
const toastTitles = () => useToasts.getState().toasts.map((t) => t.title);

beforeEach(() => {
  resetDevices();
  resetToasts();
  resetSettingsStore();
});
afterEach(() => {
  unmountAll();
  core.uninstall();
  vi.useRealTimers();
});

async function openWizard(root: HTMLElement) {
  await flush();
  click(button(root, 'Add a PC'));
  await flush();
}

describe('the add-a-PC wizard', () => {
  it('closes on Cancel from its first step', async () => {
    const root = start({ devices_discover: { value: [] } });
    await openWizard(root);
    expect(dialog().textContent).toContain('Settings → Connectors → Devices');
    click(button(dialog(), 'Cancel'));
    await flush();
    expect(document.querySelector('[role="dialog"]')).toBeNull();
  });

  it('drops the answer of a code the owner went back from, even when it comes last', async () => {
    const root = start({
      devices_discover: {
        value: [found('pc-one-0001', 'Office PC', true, '192.168.1.20:47821'), found('pc-two-0002', 'Studio PC', false, '192.168.1.30:47821')],
      },
    });
    await openWizard(root);
    click(byText(dialog(), 'button', 'Office PC192.168.1.20Ready to pair'));
    expect(dialog().textContent).toContain('Enter the 6-digit code shown on Office PC.');
    expect(dialog().textContent).toContain('The code is on Office PC, under Settings → Connectors → Devices.');
    const office = core.defer('device_pair');
    typeInto(codeInput(), '111111');
    expect(dialog().textContent).toContain('Pairing securely…');
    click(button(dialog(), 'Back'));
    await flush();

    click(byText(dialog(), 'button', 'Studio PC192.168.1.30Pairing not open'));
    expect(dialog().textContent).toContain('Pairing isn\'t open on Studio PC yet — click “Pair a new controller” there first.');
    const studio = core.defer('device_pair');
    typeInto(codeInput(), '222222');
    office.resolve(pc('pc-one-0001', 'Office PC'));
    await flush();
    expect(dialog().textContent).toContain('Pairing securely…');
    studio.resolve(pc('pc-two-0002', 'Studio PC', { monitors: [screen(1, 1920, 2560, 1440), screen(0, 0)] }));
    await flush();
    expect(dialog().textContent).toContain('All set');
    expect(dialog().textContent).toContain('Studio PC is ready · 2 monitors');
    expect(dialog().textContent).toContain('1920×1080 + 2560×1440');
    expect(core.callsOf('device_pair').map((c) => c.args)).toEqual([
      { address: '192.168.1.20:47821', code: '111111' },
      { address: '192.168.1.30:47821', code: '222222' },
    ]);
  });

  it('keeps only digits, submits at the sixth, and on a wrong code clears and shakes the field', async () => {
    const root = start({
      devices_discover: { value: [] },
      device_pair: { error: { code: 'wrong_code', message: "That code didn't match. Check the code shown on the other PC and try again." } },
    });
    await openWizard(root);
    expect(dialog().textContent).toContain('No PCs found yet');
    typeInto(dialog().querySelector<HTMLInputElement>('#devices-address'), '  192.168.1.44  ');
    click(button(dialog(), 'Connect'));
    expect(dialog().textContent).toContain('Enter the 6-digit code shown on 192.168.1.44.');

    typeInto(codeInput(), '12 3a');
    expect(codeInput()!.value).toBe('123');
    expect(button(dialog(), 'Pair')!.disabled).toBe(true);
    typeInto(codeInput(), '123 45x6');
    await flush();
    expect(core.callsOf('device_pair').map((c) => c.args)).toEqual([{ address: '192.168.1.44', code: '123456' }]);
    expect(dialog().textContent).toContain("That code didn't match.");
    expect(codeInput()!.value).toBe('');
    expect(codeInput()!.className).toContain('shake');
  });

  it('shows another failure under the field without shaking it', async () => {
    const root = start({
      devices_discover: { value: [found('pc-one-0001', 'Office PC', true, '192.168.1.20:47821')] },
      device_pair: { error: { code: 'unreachable', message: "Couldn't reach 192.168.1.20:47821." } },
    });
    await openWizard(root);
    click(byText(dialog(), 'button', 'Office PC192.168.1.20Ready to pair'));
    typeInto(codeInput(), '654321');
    await flush();
    expect(dialog().textContent).toContain("Couldn't reach 192.168.1.20:47821.");
    expect(codeInput()!.className).not.toContain('shake');
  });

  it('searches again 4 s after each answer, never while one is on its way, and stops when the step is left', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
    const root = start({ devices_discover: { value: [] } });
    const first = core.defer('devices_discover');
    await openWizard(root);
    expect(dialog().textContent).toContain('Looking for PCs on your network…');
    await act(async () => vi.advanceTimersByTime(10_000));
    click(button(dialog(), 'Search again'));
    expect(core.callsOf('devices_discover')).toHaveLength(1);
    first.reject({ code: 'not_ready', message: "Remote devices aren't available right now." });
    await flush();
    expect(dialog().querySelector('[role="alert"]')?.textContent).toBe("Remote devices aren't available right now.");
    await act(async () => vi.advanceTimersByTime(3_999));
    expect(core.callsOf('devices_discover')).toHaveLength(1);
    await act(async () => vi.advanceTimersByTime(1));
    await flush();
    expect(core.callsOf('devices_discover')).toHaveLength(2);
    expect(dialog().textContent).toContain('No PCs found yet');
    click(button(dialog(), 'Search again'));
    await flush();
    expect(core.callsOf('devices_discover')).toHaveLength(3);

    typeInto(dialog().querySelector<HTMLInputElement>('#devices-address'), 'den.local');
    click(button(dialog(), 'Connect'));
    await act(async () => vi.advanceTimersByTime(20_000));
    expect(core.callsOf('devices_discover')).toHaveLength(3);
  });
});

describe('the connection test', () => {
  async function openTest(root: HTMLElement) {
    await flush();
    click(button(root, 'More for Office PC'));
    click(button(root, 'Test connection'));
    await flush();
  }

  it('reads the answer as untrusted, then shows each screen in order, a failed one in its own place', async () => {
    const stored = [screen(0, 0)];
    const root = start({
      devices_list: { value: [pc('pc-one-0001', 'Office PC', { monitors: stored })] },
      device_test: {
        value: {
          os: '  ',
          osVersion: 'Windows 11 Pro',
          monitors: [screen(0, 1920), { width: 0, height: 1080, index: 1 }, screen(2, -1280, 1280, 1024), 'x', screen(0, 5000)],
        },
      },
      device_screenshot: [
        { value: { mimeType: 'text/html', image: 'QUJD"><script>' } },
        { error: { code: 'device_timeout', message: 'Office PC took too long to answer.' } },
      ],
    });
    await openTest(root);
    expect(dialog().querySelector('[role="status"]')?.textContent).toMatch(/^Connected · \d+ ms · Windows 11 Pro · 2 monitors$/);
    expect(core.callsOf('device_screenshot').map((c) => c.args)).toEqual([
      { id: 'pc-one-0001', monitor: 2 },
      { id: 'pc-one-0001', monitor: 0 },
    ]);
    const images = [...dialog().querySelectorAll('img')].map((i) => i.getAttribute('src'));
    expect(images).toEqual(['data:image/jpeg;base64,QUJDscript']);
    expect(dialog().textContent).toContain('Office PC took too long to answer.');
    expect([...dialog().querySelectorAll('figcaption')].map((c) => c.textContent)).toEqual(['3 · 1280×1024', '1 · 1920×1080 · Primary']);
    expect(button(dialog(), 'Test again')!.disabled).toBe(false);
  });

  it('falls back to the stored monitors, and says so when the PC cannot be reached', async () => {
    const root = start({
      devices_list: { value: [pc('pc-one-0001', 'Office PC', { monitors: [screen(0, 0)] })] },
      device_test: [{ value: { os: 'Debian 12', monitors: [{ width: -5, height: 10 }] } }, { error: { code: 'device_offline', message: 'Office PC is offline.' } }],
      device_screenshot: { value: { mimeType: 'image/png', image: 'iVBO' } },
    });
    await openTest(root);
    expect(dialog().querySelector('[role="status"]')?.textContent).toMatch(/· Debian 12 · 1 monitor$/);
    click(button(dialog(), 'Test again'));
    await flush();
    expect(dialog().querySelector('[role="alert"]')?.textContent).toBe("Couldn't reach Office PCOffice PC is offline.");
  });

  it.each([
    ['busy', 'device_busy', 'Office PC is busy turning other connections away; try again in a moment'],
    [
      'with its keyring locked',
      'device_keyring_locked',
      "The keyring on Office PC is locked, so Office PC can't check this PC's pairing. Unlock it on Office PC, then try again.",
    ],
  ])('tells a PC that turned the connection away as %s, not unreachable', async (_, code, message) => {
    const root = start({
      devices_list: { value: [pc('pc-one-0001', 'Office PC')] },
      device_test: { error: { code, message } },
    });
    await openTest(root);
    await flush();
    expect(dialog().querySelector('[role="alert"]')?.textContent).toBe(message);
  });

  it('asks for no more screens once it is closed, and a changed record does not restart it', async () => {
    const root = start({
      devices_list: { value: [pc('pc-one-0001', 'Office PC')] },
      device_test: { value: { os: 'Windows', monitors: [screen(0, 0), screen(1, 1920)] } },
    });
    const shot = core.defer('device_screenshot');
    await openTest(root);
    await shot.called;
    act(() => core.emit('devices://changed', [pc('pc-one-0001', 'Office PC', { monitors: [screen(0, 0), screen(1, 1920)], os: 'Windows' })]));
    await flush();
    expect(core.callsOf('device_test')).toHaveLength(1);
    expect(button(dialog(), 'Test again')!.disabled).toBe(true);
    click(button(dialog(), 'Close'));
    shot.resolve({ mimeType: 'image/png', image: 'iVBO' });
    await flush();
    expect(core.callsOf('device_screenshot')).toHaveLength(1);
  });
});

describe('the paired PCs', () => {
  it('say when an offline PC was last seen in the settings screens\' relative words', async () => {
    const ago = (ms: number) => new Date(Date.now() - ms).toISOString();
    const root = start({
      devices_list: {
        value: [
          pc('pc-one-0001', 'Office PC', { online: false, lastSeen: ago(10_000) }),
          pc('pc-two-0002', 'Studio PC', { online: false, lastSeen: ago(20 * 60_000) }),
          pc('pc-three-0003', 'Den PC', { online: false, lastSeen: ago(3 * 3_600_000) }),
          pc('pc-four-0004', 'Loft PC', { online: false, lastSeen: 'some day' }),
        ],
      },
    });
    await flush();
    expect(root.textContent).toContain('Offline · last seen just now');
    expect(root.textContent).toContain('Offline · last seen 20 minutes ago');
    expect(root.textContent).toContain('Offline · last seen 3 hours ago');
    expect(root.textContent).toContain('Offline · last seen Unknown');
  });

  it('lists them, renames one and removes one', async () => {
    const root = start({
      devices_list: { value: [pc('pc-one-0001', 'Office PC', { monitors: [screen(0, 0)] }), pc('pc-two-0002', 'Studio PC', { online: false })] },
      device_rename: { value: pc('pc-one-0001', 'Desk') },
      device_remove: [{ error: { code: 'device_not_found', message: "That PC isn't paired with this Orvo." } }, { value: null }],
    });
    await flush();
    expect(root.textContent).toContain('Online · 1 monitor · 1920×1080');
    expect(root.textContent).toContain('Offline · not seen yet');

    click(button(root, 'More for Office PC'));
    click(button(root, 'Rename'));
    const name = dialog().querySelector<HTMLInputElement>('input')!;
    typeInto(name, '   ');
    expect(button(dialog(), 'Save')!.disabled).toBe(true);
    typeInto(name, '  Desk  ');
    click(button(dialog(), 'Save'));
    await flush();
    expect(core.callsOf('device_rename').map((c) => c.args)).toEqual([{ id: 'pc-one-0001', name: 'Desk' }]);

    for (const title of ["Couldn't remove Studio PC", 'Studio PC removed']) {
      click(button(root, 'More for Studio PC'));
      click(button(root, 'Remove'));
      expect(dialog().getAttribute('aria-label')).toBe('Remove Studio PC?');
      click(button(dialog(), 'Remove'));
      await flush();
      expect(toastTitles()).toContain(title);
    }
    expect(core.callsOf('device_remove')).toHaveLength(2);
  });

  it('shows why the list is not available', async () => {
    const root = start({ devices_list: { error: { code: 'not_ready', message: 'Restart Orvo and try again.' } } });
    await flush();
    expect(root.querySelector('[role="alert"]')?.textContent).toBe("Devices aren't available right nowRestart Orvo and try again.");
  });
});

describe('this PC as an agent', () => {
  it('shows the address without the agent port and a code with its full countdown when the end is unknown', async () => {
    const root = start({
      agent_status: { value: agent({ pairingCode: '042137' }) },
      agent_close_pairing: { value: agent() },
    });
    await flush();
    expect(root.textContent).toContain('On · Waiting for the code to be entered');
    expect(root.querySelector('.devices-address')?.textContent).toBe('192.168.1.5');
    expect(root.querySelector('[aria-label="Pairing code"]')?.textContent).toBe('042 137');
    expect(root.textContent).toContain('Expires in 5:00');
    expect(root.querySelector('.devices-ring')?.getAttribute('data-fraction')).toBe('1.000');
    expect(root.textContent).toContain('PCs allowed to control this PC.');
    click(button(root, 'Stop pairing'));
    await flush();
    expect(root.querySelector('[aria-label="Pairing code"]')).toBeNull();
    expect(root.textContent).toContain('No controllers yet');
  });

  it('forgets a controller, and tells a failed pairing start', async () => {
    const root = start({
      agent_status: { value: agent({ controllers: ['Laptop', 'Studio PC'], connected: 'Laptop' }) },
      agent_forget_controller: { value: agent({ controllers: ['Studio PC'] }) },
      agent_open_pairing: { error: { code: 'agent_off', message: 'Turn on “Let another Orvo control this PC” first.' } },
    });
    await flush();
    expect(root.textContent).toContain('On · Laptop is connected');
    click(button(root, 'Forget'));
    expect(dialog().getAttribute('aria-label')).toBe('Forget Laptop?');
    click(button(dialog(), 'Forget'));
    await flush();
    expect(core.callsOf('agent_forget_controller').map((c) => c.args)).toEqual([{ name: 'Laptop' }]);
    expect(root.textContent).not.toContain('Laptop');
    click(button(root, 'Pair a new controller'));
    await flush();
    expect(useToasts.getState().toasts.map((t) => [t.title, t.description])).toEqual([
      ["Couldn't start pairing", 'Turn on “Let another Orvo control this PC” first.'],
    ]);
  });

  it('tells a pairing closed by wrong codes while the agent runs, and drops it with the next status', async () => {
    const closed = "Pairing closed after 5 wrong codes. Start again when you're ready.";
    const root = start({ agent_status: { value: agent({ pairingCode: '042137' }) } });
    await flush();
    expect(root.querySelector('.devices-agent-notice')).toBeNull();
    act(() => core.emit('agent://status', agent({ message: closed })));
    await flush();
    expect(root.querySelector('[aria-label="Pairing code"]')).toBeNull();
    expect(root.querySelector('.devices-agent-notice')?.textContent).toBe(closed);
    expect(button(root, 'Pair a new controller')).not.toBeNull();
    act(() => core.emit('agent://status', agent({ pairingCode: '551204' })));
    await flush();
    expect(root.querySelector('.devices-agent-notice')).toBeNull();
  });

  it('is off with one line, and the switch saves the setting', async () => {
    const root = start({}, { agentEnabled: false });
    await flush();
    expect(root.textContent).toContain('Off — no other PC can connect.');
    expect(root.textContent).not.toContain('Allow control');
    click(root.querySelector('[role="switch"][aria-label="Let another Orvo control this PC"]'));
    await flush();
    const [sent] = core.callsOf('settings_set').map((c) => c.args as { settings: { devices: Record<string, unknown> } });
    // Nothing paired yet: the screen and control are each the owner's own choice.
    expect(sent.settings.devices).toMatchObject({ agentEnabled: true, allowScreen: false, allowControl: false });
    expect(root.textContent).toContain('Allow control');
    expect(root.querySelector('[role="switch"][aria-label="Allow control"]')!.getAttribute('aria-checked')).toBe('false');
    expect(root.textContent).toContain('Ctrl+Alt+Esc');
    expect(root.textContent).toContain('accept connections to port 47821');
  });

  it('keeps what was allowed when turned on again for paired controllers', async () => {
    const root = start({ agent_status: { value: agent({ running: false, controllers: ['Office PC'] }) } }, { agentEnabled: false });
    await flush();
    click(root.querySelector('[role="switch"][aria-label="Let another Orvo control this PC"]'));
    await flush();
    const [sent] = core.callsOf('settings_set').map((c) => c.args as { settings: { devices: Record<string, unknown> } });
    expect(sent.settings.devices).toMatchObject({ agentEnabled: true, allowScreen: true, allowControl: true });
  });
});
