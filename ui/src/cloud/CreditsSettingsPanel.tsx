// The credits settings: the Orvo Cloud balance, buying credits, automatic top-up, prices and recent activity,
// shown in the owner's display currency.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorMessage, invoke, isDesktopApp } from '../ipc';
import { Panel, Row, Select, Toggle, type Choice } from '../settings/controls';
import { toast } from '../stores/toasts';
import {
  activityLabel,
  currencyChoices,
  CURRENCY_STORAGE,
  displayRate,
  formatMoney,
  purchaseOptions,
  RECENT_SHOWN,
  signedAmount,
  storedOrDefaultCurrency,
  TOPUP_AMOUNTS_USD,
  TOPUP_THRESHOLDS_USD,
  type Activity,
  type AutoTopup,
  type CloudAccount,
  type PriceList,
} from './credits';

import './credits.css';

const NO_APP_MESSAGE = 'Credits need the Orvo desktop app.';
const OFF_TOPUP: AutoTopup = { enabled: false, thresholdUsd: 5, amountUsd: 20 };

function readStoredCurrency(): string | null {
  try {
    return localStorage.getItem(CURRENCY_STORAGE);
  } catch {
    return null;
  }
}

export function CreditsSettingsPanel() {
  const [account, setAccount] = useState<CloudAccount | null>(null);
  const [recent, setRecent] = useState<Activity[]>([]);
  const [prices, setPrices] = useState<PriceList | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [buying, setBuying] = useState(false);
  const [currency, setCurrency] = useState(() => storedOrDefaultCurrency(readStoredCurrency(), navigator.language ?? ''));
  const mounted = useRef(true);

  const load = useCallback(async () => {
    if (!isDesktopApp()) {
      setError(NO_APP_MESSAGE);
      return;
    }
    try {
      const [answer, list] = await Promise.all([
        invoke('cloud_account'),
        invoke('cloud_prices'),
      ]);
      if (!mounted.current) return;
      setAccount(answer?.account ?? null);
      setRecent(answer?.recent ?? []);
      setPrices(list ?? null);
      setError(null);
    } catch (failure) {
      if (mounted.current) setError(errorMessage(failure));
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    void load();
    return () => {
      mounted.current = false;
    };
  }, [load]);

  const { code, rate } = displayRate(currency, prices);
  const money = (usd: number) => formatMoney(usd, code, rate);

  const chooseCurrency = (next: string) => {
    setCurrency(next);
    try {
      localStorage.setItem(CURRENCY_STORAGE, next);
    } catch {
      // The choice still holds for this window.
    }
  };

  // `amount` is the button's own figure: the dollars sent are rounded to cents, and converting them back
  // would not give the round local amount the owner chose.
  const buy = async (usd: number, amount: string) => {
    setBuying(true);
    try {
      const answer = await invoke('cloud_checkout', { amountUsd: usd });
      if (answer?.account) setAccount(answer.account);
      toast.success('Credits added', {
        description:
          answer?.provider === 'free_preview'
            ? `${amount} was added for free during the preview.`
            : `${amount} was added to your balance.`,
      });
      await load();
    } catch (failure) {
      toast.error("Couldn't add credits", { description: errorMessage(failure) });
    } finally {
      if (mounted.current) setBuying(false);
    }
  };

  const topup = account?.autoTopup ?? OFF_TOPUP;
  const changeTopup = async (patch: Partial<AutoTopup>) => {
    if (!account) return;
    const previous = account;
    const next = { ...topup, ...patch };
    setAccount({ ...account, autoTopup: next });
    try {
      const answer = await invoke('cloud_set_auto_topup', { ...next });
      if (answer?.account && mounted.current) setAccount(answer.account);
    } catch (failure) {
      if (mounted.current) setAccount(previous);
      toast.error("Couldn't save automatic top-up", { description: errorMessage(failure) });
    }
  };

  const currencies: Choice<string>[] = currencyChoices(prices).map((c) => ({ value: c, label: c }));
  const thresholdChoices: Choice<number>[] = TOPUP_THRESHOLDS_USD.map((usd) => ({ value: usd, label: money(usd) }));
  const amountChoices: Choice<number>[] = TOPUP_AMOUNTS_USD.map((usd) => ({ value: usd, label: money(usd) }));
  const voice = prices?.prices?.voice?.find((v) => v.id === 'turbo-v2.5')?.perThousandCharsUsd ?? 0;

  return (
    <Panel id="credits" title="Orvo credits" description="Prepaid credits for Claude and Orvo's voice, without a subscription.">
      <Row
        label="Balance"
        description={
          <>
            {account?.paymentsMode === 'free_preview' && <span className="badge">Free preview: purchases cost nothing yet</span>}
            {account?.isAdmin && <span className="badge">Admin</span>}
          </>
        }
      >
        <div className="credits-balance-row">
          {error !== null ? null : account ? (
            <strong className={account.balanceUsd <= 0 ? 'credits-balance danger' : 'credits-balance'}>{money(account.balanceUsd)}</strong>
          ) : (
            <span>Loading…</span>
          )}
          <button type="button" className="ghost-button small" onClick={() => void load()}>
            Refresh
          </button>
        </div>
      </Row>
      {error !== null && (
        <p className="credits-error tone-text-danger" role="alert">
          {error}
        </p>
      )}
      <Row label="Display currency">
        <Select label="Display currency" value={code} choices={currencies} onChange={chooseCurrency} />
      </Row>
      <Row label="Add credits">
        <div className="credits-buy">
          {purchaseOptions(rate).map((option) => {
            const label = formatMoney(option.local, code, 1);
            return (
              <button
                type="button"
                key={option.usd}
                className="ghost-button small"
                disabled={!account || buying}
                onClick={() => void buy(option.usd, label)}
              >
                {label}
              </button>
            );
          })}
        </div>
      </Row>
      <Row
        label="Automatic top-up"
        description={`When the balance drops below ${money(topup.thresholdUsd)}, Orvo adds ${money(topup.amountUsd)}.`}
      >
        <Toggle label="Automatic top-up" checked={topup.enabled} disabled={!account} onChange={(enabled) => void changeTopup({ enabled })} />
      </Row>
      <Row label="Top up below" disabled={!topup.enabled}>
        <Select label="Top up below" disabled={!topup.enabled} value={topup.thresholdUsd} choices={thresholdChoices} onChange={(thresholdUsd) => void changeTopup({ thresholdUsd })} />
      </Row>
      <Row label="Top-up amount" disabled={!topup.enabled}>
        <Select label="Top-up amount" disabled={!topup.enabled} value={topup.amountUsd} choices={amountChoices} onChange={(amountUsd) => void changeTopup({ amountUsd })} />
      </Row>
      <Row label="Prices">
        {prices ? (
          <ul className="credits-prices">
            {(prices.prices?.chat ?? []).map((p) => (
              <li key={p.id}>
                {p.label}: {money(p.inputPerMillionUsd / 1000)} in · {money(p.outputPerMillionUsd / 1000)} out per 1,000 tokens
              </li>
            ))}
            <li>Orvo's voice: {money(voice)} per 1,000 characters</li>
          </ul>
        ) : (
          <span className="settings-row-description">{error !== null ? 'Not available right now' : 'Loading…'}</span>
        )}
      </Row>
      <Row label="Recent activity">
        {recent.length === 0 ? (
          <span>Nothing yet</span>
        ) : (
          <ul className="credits-recent">
            {recent.slice(0, RECENT_SHOWN).map((entry, index) => (
              <li key={`${entry.at}-${index}`}>
                <span>{activityLabel(entry.kind)}</span> <time dateTime={entry.at}>{new Date(entry.at).toLocaleString()}</time>{' '}
                <span>{signedAmount(entry.amountUsd, code, rate)}</span>
              </li>
            ))}
          </ul>
        )}
      </Row>
    </Panel>
  );
}
