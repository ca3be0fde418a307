import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { resetToasts, useToasts } from '../stores/toasts';
import { installFakeCore, type FakeCore, type Reply } from '../testing/fakeCore';
import { CURRENCY_STORAGE } from './credits';
import { CreditsSettingsPanel } from './CreditsSettingsPanel';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let core: FakeCore | null = null;
let container: HTMLDivElement;
let root: Root;

beforeEach(() => {
  resetToasts();
  localStorage.clear();
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  core?.uninstall();
  core = null;
});

const flush = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });

const ACCOUNT = {
  balanceUsd: 12.5,
  paymentsMode: 'free_preview',
  autoTopup: { enabled: false, thresholdUsd: 5, amountUsd: 20 },
};
const PRICES = {
  currency: { rates: { USD: 1, CZK: 23.4, EUR: 0.92 } },
  prices: {
    chat: [{ id: 'sonnet', label: 'Sonnet', inputPerMillionUsd: 3000, outputPerMillionUsd: 15000 }],
    voice: [{ id: 'turbo-v2.5', perThousandCharsUsd: 0.05 }],
  },
};

async function mount(commands: Record<string, Reply | Reply[]> = {}) {
  core = installFakeCore({
    commands: {
      cloud_account: { value: { account: ACCOUNT, recent: [{ kind: 'purchase', at: '2026-01-02T10:00:00Z', amountUsd: 10 }, { kind: 'chat', at: '2026-01-02T11:00:00Z', amountUsd: -0.25 }] } },
      cloud_prices: { value: PRICES },
      cloud_checkout: (args) => ({ account: { ...ACCOUNT, balanceUsd: 12.5 + Number(args.amountUsd) }, provider: 'free_preview' }),
      cloud_set_auto_topup: (args) => ({ account: { ...ACCOUNT, autoTopup: args } }),
      ...commands,
    },
  });
  act(() => root.render(<CreditsSettingsPanel />));
  await flush();
}

const text = () => container.textContent ?? '';
const buttons = () => [...container.querySelectorAll('.credits-buy button')] as HTMLButtonElement[];
const toastTitles = () => useToasts.getState().toasts.map((t) => t.title);

describe('CreditsSettingsPanel', () => {
  it('sells round koruna amounts at their dollar price', async () => {
    localStorage.setItem(CURRENCY_STORAGE, 'CZK');
    await mount();
    const labels = buttons().map((b) => b.textContent!.replace(/\s/g, ' '));
    expect(labels.map((l) => l.replace(/[^\d,]/g, ''))).toEqual(['100', '250', '500', '1,000']);
    expect(labels.every((l) => l.includes('CZK'))).toBe(true);
    for (const b of buttons()) {
      act(() => b.click());
      await flush();
    }
    expect(core!.callsOf('cloud_checkout').map((c) => c.args.amountUsd)).toEqual([4.27, 10.68, 21.37, 42.74]);
    expect(toastTitles()).toContain('Credits added');
    // Each toast names the amount on its button, not the cents sent converted back.
    const added = useToasts.getState().toasts.filter((t) => t.title === 'Credits added').map((t) => t.description);
    expect(new Set(added)).toEqual(new Set(buttons().map((b) => `${b.textContent} was added for free during the preview.`)));
  });

  it('shows the balance, prices, badges and activity in US dollars for a currency without a rate', async () => {
    localStorage.setItem(CURRENCY_STORAGE, 'JPY');
    await mount();
    expect(text()).toContain('$12.50');
    expect(text()).toContain('Free preview: purchases cost nothing yet');
    expect(text()).toContain('Sonnet: $3 in · $15 out per 1,000 tokens');
    expect(text()).toContain("Orvo's voice: $0.05 per 1,000 characters");
    expect(text()).toContain('Credits bought');
    expect(text()).toContain('+$10');
    expect(text()).toContain('\u2212$0.25');
    expect(buttons().map((b) => b.textContent)).toEqual(['$5', '$10', '$25', '$50']);
  });

  it('puts the balance error in place and disables buying', async () => {
    await mount({ cloud_account: { error: { code: 'cloud_network', message: "Couldn't reach Orvo Cloud: refused. Check your internet connection." } } });
    const alert = container.querySelector('[role="alert"]')!;
    expect(alert.textContent).toBe("Couldn't reach Orvo Cloud: refused. Check your internet connection.");
    // Below the Balance row, not inside it, and nothing priced from a list that never loaded.
    expect(alert.closest('.settings-row')).toBeNull();
    expect(text()).not.toContain('per 1,000 characters');
    expect(text()).toContain('Not available right now');
    expect(buttons().every((b) => b.disabled)).toBe(true);
  });

  it('brings the previous top-up back when saving it fails', async () => {
    await mount({ cloud_set_auto_topup: { error: { code: 'cloud_error', message: 'no' } } });
    const toggle = container.querySelector('[role="switch"]') as HTMLButtonElement;
    expect(toggle.getAttribute('aria-checked')).toBe('false');
    act(() => toggle.click());
    await flush();
    expect(core!.callsOf('cloud_set_auto_topup')[0].args).toEqual({ enabled: true, thresholdUsd: 5, amountUsd: 20 });
    expect(toggle.getAttribute('aria-checked')).toBe('false');
    expect(toastTitles()).toContain("Couldn't save automatic top-up");
  });

  it('sends the whole top-up record and keeps the answer', async () => {
    await mount();
    act(() => (container.querySelector('[role="switch"]') as HTMLButtonElement).click());
    await flush();
    const threshold = container.querySelector('select[aria-label="Top up below"]') as HTMLSelectElement;
    expect(threshold.disabled).toBe(false);
    act(() => {
      threshold.value = '2';
      threshold.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await flush();
    expect(core!.callsOf('cloud_set_auto_topup').map((c) => c.args)).toEqual([
      { enabled: true, thresholdUsd: 5, amountUsd: 20 },
      { enabled: true, thresholdUsd: 2, amountUsd: 20 },
    ]);
    expect(text()).toContain('When the balance drops below $2, Orvo adds $20.');
  });
});
