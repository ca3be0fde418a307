// The Data Sources section: connectors with their keys and syncs, the Massive MCP check, the SEC contact,
// the research runtime, the reference indicator's source, the stored datasets and the sync history.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { ConfirmDialog, Modal } from '../../app/Dialog';
import { errorMessage, invoke, isDesktopApp } from '../../ipc';
import { openReplyLink } from '../../chat/Markdown';
import { openDialog } from '../../shell';
import { toast } from '../../stores/toasts';
import { formatAgo, formatCount, formatDate, formatDuration, formatTime, parseTime } from '../format';
import { focusTarget, useFocusHighlight } from '../focus';
import { RecordLink } from '../RecordLink';
import { useKeyedLoader } from '../useKeyedLoader';
import { agentName, saveLabSettings, useChangeCount, useLab } from '../useLab';
import type { ConnectorStatus, DataSync, IndicatorStatus, LabDataStatus, RuntimeStatus, SyncSource } from '../types';
import {
  apiKeyProblem,
  connectorStateLabel,
  DATASET_SOURCE_LABELS,
  formatBytes,
  isMcpConnected,
  massiveHasKey,
  massiveHistory,
  mcpStatusLabel,
  orderedConnectors,
  sourceOfConnector,
  syncRunning,
  syncSourceLabel,
} from '../data/dataModel';
import { SYNC_LIMIT_STEP, useLabData, useLabDataMount } from '../data/useLabData';
import type { SectionProps } from './sectionProps';

export const MASSIVE_MCP_URL = 'https://mcp.massive.com/';
export const MASSIVE_MCP_ADD = `claude mcp add --transport http massive ${MASSIVE_MCP_URL}`;
export const MASSIVE_MCP_LOGIN = 'claude mcp login massive';
export const INDICATOR_DIALOG = { title: 'Choose the ZUV v3 Pine Script', filters: [{ name: 'Pine Script', extensions: ['pine', 'txt'] }] };

type KeyService = 'massive' | 'fred';
const SERVICE_NAMES: Record<KeyService, string> = { massive: 'Massive', fred: 'FRED' };
const REMOVE_NOTES: Record<KeyService, string> = {
  massive: 'Price sync stops until you add a key again. Data already downloaded stays on this computer.',
  fred: 'FRED falls back to the keyless latest-vintage download, which is not point-in-time.',
};

function runtimeReady(status: LabDataStatus | null, runtime: RuntimeStatus | null): boolean {
  if (status && typeof status.runtimeReady === 'boolean') return status.runtimeReady;
  return runtime?.state === 'ready';
}

// --- Sync now ---

async function syncNow(source: SyncSource): Promise<void> {
  const store = useLabData.getState();
  if (store.pending[source]) return;
  useLabData.setState({ pending: { ...store.pending, [source]: true } });
  void store.loadSyncs();
  const label = syncSourceLabel(source);
  try {
    const sync = await invoke('lab_data_sync', { input: { source } });
    if (sync.status === 'failed') toast.error(`${label} sync failed`, { description: sync.error ?? undefined });
    else if (sync.status === 'done') {
      const warnings = sync.warnings?.length ?? 0;
      toast.success(`${label} sync finished`, {
        description: `${formatCount(sync.requests)} requests · ${formatCount(sync.rows)} rows${warnings > 0 ? ` · ${warnings === 1 ? '1 warning' : `${warnings} warnings`}` : ''}`,
      });
    } else toast.show(`${label} sync started`, { description: 'Progress shows in the sync history below.' });
  } catch (failure) {
    toast.error(`Couldn't sync ${label}`, { description: errorMessage(failure) });
  } finally {
    const pending = { ...useLabData.getState().pending };
    delete pending[source];
    useLabData.setState({ pending });
    void useLabData.getState().loadSyncs();
    void useLabData.getState().load();
  }
}

function SyncButton({ source, blocked }: { source: SyncSource; blocked: string | null }) {
  const pending = useLabData((s) => !!s.pending[source]);
  const running = useLabData((s) => syncRunning(s.syncs, source));
  const busy = pending || running;
  return (
    <span className="lab-sync">
      <button className="primary-button small" disabled={busy || !!blocked} title={blocked ?? undefined} onClick={() => void syncNow(source)}>
        {busy ? 'Syncing…' : 'Sync now'}
      </button>
      {blocked && !busy && <span className="lab-faint"> {blocked}</span>}
    </span>
  );
}

// --- API keys ---

function KeyDialog({ service, replacing, docsUrl, onClose }: { service: KeyService; replacing: boolean; docsUrl: string | null; onClose: () => void }) {
  const name = SERVICE_NAMES[service];
  const [key, setKey] = useState('');
  const [problem, setProblem] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const save = async () => {
    const objection = apiKeyProblem(key);
    setProblem(objection);
    if (objection || busy) return;
    setBusy(true);
    try {
      const status = await invoke('lab_set_api_key', { service, key });
      useLabData.getState().applyStatus(status);
      toast.success(`${name} key saved`, { description: 'Stored encrypted in the Orvo Vault.' });
      onClose();
    } catch (failure) {
      setProblem(errorMessage(failure));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Modal
      title={replacing ? `Replace the ${name} API key` : `Add a ${name} API key`}
      onClose={onClose}
      locked={busy}
      footer={
        <>
          <button className="ghost-button" onClick={onClose} disabled={busy}>
            Cancel
          </button>
          <button className="primary-button" onClick={() => void save()} disabled={busy || key === ''}>
            Save key
          </button>
        </>
      }
    >
      <label className="field-label block">
        API key
        <input
          className="text-input"
          type="password"
          autoComplete="off"
          spellCheck={false}
          aria-label="API key"
          value={key}
          onChange={(e) => {
            setKey(e.target.value);
            setProblem(null);
          }}
          onKeyDown={(e) => {
            if (e.key === 'Enter') void save();
          }}
        />
      </label>
      {problem && <p className="lab-error-text">{problem}</p>}
      <p className="lab-dim">
        Stored encrypted in the Orvo Vault and only passed to the local research worker. It never appears in logs, URLs or this interface — Orvo won't show it again.
      </p>
      {docsUrl && (
        <button className="link-button" onClick={() => openReplyLink(docsUrl)}>
          Where do I get a key?
        </button>
      )}
    </Modal>
  );
}

function KeyButtons({ service, hasKey, connector, secondary = false }: { service: KeyService; hasKey: boolean; connector: ConnectorStatus; secondary?: boolean }) {
  const [editing, setEditing] = useState(false);
  const [removing, setRemoving] = useState(false);
  const name = SERVICE_NAMES[service];
  const remove = async () => {
    setRemoving(false);
    try {
      const status = await invoke('lab_remove_api_key', { service });
      useLabData.getState().applyStatus(status);
      toast.success(`${name} key removed`);
    } catch (failure) {
      toast.error(`Couldn't remove the ${name} key`, { description: errorMessage(failure) });
    }
  };
  return (
    <span className="lab-header-actions">
      {hasKey ? (
        <>
          <button className="ghost-button small" onClick={() => setEditing(true)}>
            Replace key
          </button>
          <button className="ghost-button small danger" onClick={() => setRemoving(true)}>
            Remove
          </button>
        </>
      ) : (
        <button className={`${secondary ? 'ghost-button' : 'primary-button'} small`} onClick={() => setEditing(true)}>
          Add API key
        </button>
      )}
      {editing && <KeyDialog service={service} replacing={hasKey} docsUrl={connector.docsUrl} onClose={() => setEditing(false)} />}
      {removing && (
        <ConfirmDialog
          title={`Remove the ${name} API key?`}
          description={REMOVE_NOTES[service]}
          confirmLabel="Remove key"
          danger
          onConfirm={() => void remove()}
          onCancel={() => setRemoving(false)}
        />
      )}
    </span>
  );
}

// --- Connector cards ---

function Card({ connector, title, children, actions }: { connector: ConnectorStatus; title: string; children?: ReactNode; actions?: ReactNode }) {
  return (
    <div className="lab-card lab-connector" data-connector-id={connector.id} {...focusTarget(connector.id)}>
      <div className="lab-card-head">
        <h3>{title}</h3>
        <span className={`lab-badge state-${connector.state}`}>{connectorStateLabel(connector)}</span>
      </div>
      {children}
      {connector.detail && <p className="lab-dim">{connector.detail}</p>}
      {actions && <div className="lab-header-actions">{actions}</div>}
    </div>
  );
}

function Fact({ label, value, hint }: { label: string; value: ReactNode; hint?: string }) {
  return (
    <div className="lab-row">
      <span className="lab-dim lab-fact-label">{label}</span>
      <span>
        {value}
        {hint && <span className="lab-faint"> {hint}</span>}
      </span>
    </div>
  );
}

function MassiveRestCard({ connector, status, ready }: { connector: ConnectorStatus; status: LabDataStatus; ready: boolean }) {
  const settings = useLab((s) => s.snapshot?.settings);
  const hasKey = massiveHasKey(connector);
  const history = massiveHistory(status.datasets ?? []);
  const blocked = !hasKey ? 'Add a Massive API key first.' : !ready ? 'Needs the research runtime — set it up below.' : null;
  return (
    <Card
      connector={connector}
      title="Massive REST"
      actions={
        <>
          <KeyButtons service="massive" hasKey={hasKey} connector={connector} />
          <SyncButton source="massive" blocked={blocked} />
        </>
      }
    >
      <Fact label="Plan (assumed)" value={connector.plan || settings?.massivePlan || '—'} hint="Orvo can't read your plan from Massive" />
      <Fact
        label="Limits"
        value={connector.limits || (settings ? `${settings.massiveRequestsPerMinute} requests / minute` : '—')}
        hint="~2 years of history · end of day"
      />
      <Fact
        label="Stored history"
        value={history ? `${formatDate(history.first)} – ${formatDate(history.last)} · ${history.symbols === 1 ? '1 symbol' : `${history.symbols} symbols`}` : 'Nothing yet'}
      />
      <Fact label="Last sync" value={connector.lastSyncAt ? formatAgo(connector.lastSyncAt) : 'Never'} />
      <p className="lab-faint">
        The key is sent as an Authorization header — never in URLs or logs. Requests are paced to the plan's limit and stored history is never downloaded twice.
      </p>
    </Card>
  );
}

function MassiveMcpCard({ connector }: { connector: ConnectorStatus }) {
  const verify = useLabData((s) => s.verify);
  const verifying = useLabData((s) => s.verifying);
  const allowed = useLab((s) => s.snapshot?.settings?.massiveMcpForAgents ?? false);
  const [switchValue, setSwitchValue] = useState<boolean | null>(null);
  const shownState = verify ? { ...connector, state: verify.status === 'connected' ? 'ok' : verify.status.replace('-', '_') } : connector;
  const connected = verify ? isMcpConnected(verify) : connector.state === 'ok';
  const run = async () => {
    if (useLabData.getState().verifying) return;
    useLabData.setState({ verifying: true });
    try {
      const answer = await invoke('lab_massive_mcp_verify');
      useLabData.setState({ verify: answer });
      void useLabData.getState().load();
    } catch (failure) {
      toast.error("Couldn't verify the Massive MCP connection", { description: errorMessage(failure) });
    } finally {
      useLabData.setState({ verifying: false });
    }
  };
  const toggle = async (on: boolean) => {
    setSwitchValue(on);
    try {
      await saveLabSettings({ massiveMcpForAgents: on });
    } catch (failure) {
      toast.error("Couldn't save that change", { description: errorMessage(failure) });
    } finally {
      setSwitchValue(null);
    }
  };
  const tools = verify?.tools ?? [];
  return (
    <Card connector={shownState} title="Massive MCP">
      <div className="lab-header-actions">
        <button className="ghost-button small" disabled={verifying} onClick={() => void run()}>
          {verifying ? 'Verifying…' : 'Verify connection'}
        </button>
      </div>
      {verify ? (
        <div>
          <div className="lab-dim">
            {mcpStatusLabel(verify.status)} · Last check {formatAgo(verify.checkedAt)}
          </div>
          {verify.detail && <p className="lab-dim">{verify.detail}</p>}
          {tools.length > 0 && (
            <div className="lab-chips">
              {tools.slice(0, 10).map((t) => (
                <span key={t} className="lab-chip lab-id">
                  {t}
                </span>
              ))}
              {tools.length > 10 && <span className="lab-faint">+{tools.length - 10} more</span>}
            </div>
          )}
        </div>
      ) : (
        <p className="lab-dim">Not verified yet — press Verify connection to run a real check through Claude Code.</p>
      )}
      {!connected && (
        <div className="lab-steps">
          {!connector.configured && (
            <div>
              <div>Add the server to Claude Code</div>
              <div className="lab-code">{MASSIVE_MCP_ADD}</div>
            </div>
          )}
          <div>
            <div>Sign in to Massive (once)</div>
            <div className="lab-dim">
              Run <span className="lab-code">{MASSIVE_MCP_LOGIN}</span> in a terminal, or /mcp in Claude Code.
            </div>
          </div>
          <p className="lab-faint">
            Orvo can't complete the OAuth sign-in for you — it happens in your browser with your Massive account, and the connection only shows as connected after a real check succeeds.
          </p>
        </div>
      )}
      <label className="lab-form-row">
        <span>
          Data agents may use Massive MCP<span className="lab-faint lab-hint">Tools that would start a sign-in flow stay blocked for agents.</span>
        </span>
        <input
          type="checkbox"
          role="switch"
          aria-label="Data agents may use Massive MCP"
          checked={switchValue ?? allowed}
          disabled={switchValue !== null}
          onChange={(e) => void toggle(e.target.checked)}
        />
      </label>
    </Card>
  );
}

const CFTC_MAP: [string, string, string, string][] = [
  ['SPY', 'TFF', 'E-mini S&P 500 (CME)', 'direct index future'],
  ['QQQ', 'TFF', 'Nasdaq mini (CME)', 'direct index future'],
  ['IWM', 'TFF', 'Russell E-mini (CME)', 'direct index future'],
  ['TLT', 'TFF', 'UST Bond (CBOT)', 'duration proxy'],
  ['GLD', 'Disaggregated', 'Gold (COMEX)', 'direct underlying'],
  ['XLE', 'TFF', 'E-mini S&P Energy', 'thin sector future'],
  ['XLF', 'TFF', 'E-mini S&P Financial', 'thin sector future'],
  ['XLK', 'TFF', 'E-mini S&P Technology', 'thin sector future'],
];

function CftcCard({ connector, ready }: { connector: ConnectorStatus; ready: boolean }) {
  return (
    <Card connector={connector} title="CFTC COT" actions={<SyncButton source="cftc" blocked={ready ? null : 'Needs the research runtime — set it up below.'} />}>
      <Fact label="Reports" value="TFF · Disaggregated · Legacy" />
      <Fact label="Published" value="Fridays 15:30 ET" hint="for Tuesday's positions" />
      <Fact label="Used from" value="Next session after release" hint="never before it was public" />
      <table className="lab-table">
        <thead>
          <tr>
            <th>ETF</th>
            <th>Report</th>
            <th>Futures market</th>
            <th>Mapping</th>
          </tr>
        </thead>
        <tbody>
          {CFTC_MAP.map(([etf, report, market, mapping]) => (
            <tr key={etf}>
              <td>{etf}</td>
              <td>{report}</td>
              <td>{market}</td>
              <td className="lab-dim">{mapping}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </Card>
  );
}

function FredCard({ connector, ready }: { connector: ConnectorStatus; ready: boolean }) {
  const hasKey = connector.configured && connector.state !== 'needs_key';
  return (
    <Card
      connector={connector}
      title="FRED / ALFRED"
      actions={
        <>
          <KeyButtons service="fred" hasKey={hasKey} connector={connector} secondary />
          <SyncButton source="fred" blocked={ready ? null : 'Needs the research runtime — set it up below.'} />
        </>
      }
    >
      <p className="lab-dim">{hasKey ? 'Point-in-time · ALFRED vintages' : 'Latest vintage only — not point-in-time'}</p>
    </Card>
  );
}

function SecCard({ connector, ready }: { connector: ConnectorStatus; ready: boolean }) {
  const stored = useLab((s) => s.snapshot?.settings?.secUserAgent ?? '');
  const [text, setText] = useState<string | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const value = text ?? stored;
  const save = async () => {
    const trimmed = value.trim();
    if (trimmed && !trimmed.includes('@')) {
      setProblem('Enter a contact e-mail, for example “Jane Doe jane@example.com”. SEC EDGAR asks every client to name one.');
      return;
    }
    setProblem(null);
    setSaving(true);
    try {
      await saveLabSettings({ secUserAgent: trimmed });
      setText(null);
      toast.success(trimmed ? 'SEC contact saved' : 'SEC contact cleared');
      void useLabData.getState().load();
    } catch (failure) {
      toast.error("Couldn't save that change", { description: errorMessage(failure) });
    } finally {
      setSaving(false);
    }
  };
  const hasContact = stored.trim() !== '';
  return (
    <Card
      connector={connector}
      title="SEC EDGAR"
      actions={<SyncButton source="sec" blocked={!hasContact ? 'Save a contact (User-Agent) first.' : !ready ? 'Needs the research runtime — set it up below.' : null} />}
    >
      <label className="field-label block">
        Contact (User-Agent)
        <span className="lab-form-row">
          <input
            className="text-input"
            aria-label="Contact (User-Agent)"
            value={value}
            placeholder="Jane Doe jane@example.com"
            onChange={(e) => {
              setText(e.target.value);
              setProblem(null);
            }}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && value.trim() !== stored.trim()) void save();
            }}
          />
          <button className="ghost-button small" disabled={saving || value.trim() === stored.trim()} onClick={() => void save()}>
            Save
          </button>
        </span>
      </label>
      {problem && <p className="lab-error-text">{problem}</p>}
      <p className="lab-faint">The contact is sent only to SEC EDGAR, with at most 5 requests a second.</p>
    </Card>
  );
}

function UnavailableCard({ connectors }: { connectors: ConnectorStatus[] }) {
  return (
    <div className="lab-card lab-connector" {...focusTarget('options_gex')}>
      <div className="lab-card-head">
        <h3>Unavailable</h3>
        <span className="lab-badge">Unavailable on free data — never estimated from OHLCV.</span>
      </div>
      {connectors.map((c) => (
        <div key={c.id} className="lab-row" data-connector-id={c.id} {...focusTarget(c.id)}>
          <span>{c.name}</span>
          <span className="lab-dim">{c.detail || 'No source on the free tier.'}</span>
        </div>
      ))}
    </div>
  );
}

function OtherCard({ connector, ready }: { connector: ConnectorStatus; ready: boolean }) {
  const source = sourceOfConnector(connector.id);
  return (
    <Card connector={connector} title={connector.name} actions={source ? <SyncButton source={source} blocked={ready ? null : 'Needs the research runtime — set it up below.'} /> : undefined}>
      {connector.plan && <Fact label="Plan" value={connector.plan} />}
      {connector.limits && <Fact label="Limits" value={connector.limits} />}
    </Card>
  );
}

function Connectors({ status, ready }: { status: LabDataStatus; ready: boolean }) {
  const list = orderedConnectors(status.connectors ?? []);
  const unavailable = list.filter((c) => c.id === 'options_gex' || c.id === 'dark_pool');
  let unavailableShown = false;
  return (
    <div className="lab-grid">
      {list.map((c) => {
        switch (c.id) {
          case 'massive_rest':
            return <MassiveRestCard key={c.id} connector={c} status={status} ready={ready} />;
          case 'massive_mcp':
            return <MassiveMcpCard key={c.id} connector={c} />;
          case 'cftc':
            return <CftcCard key={c.id} connector={c} ready={ready} />;
          case 'fred':
            return <FredCard key={c.id} connector={c} ready={ready} />;
          case 'sec':
            return <SecCard key={c.id} connector={c} ready={ready} />;
          case 'options_gex':
          case 'dark_pool':
            if (unavailableShown) return null;
            unavailableShown = true;
            return <UnavailableCard key="unavailable" connectors={unavailable} />;
          default:
            return <OtherCard key={c.id} connector={c} ready={ready} />;
        }
      })}
    </div>
  );
}

// --- Runtime and indicator ---

// A set-up failure's text leads with the line that says what went wrong; the tool's full output follows it.
export function splitRuntimeDetail(detail: string | null | undefined): { headline: string; rest: string } {
  const text = (detail ?? '').trim();
  const feed = text.indexOf('\n');
  if (feed < 0) return { headline: text, rest: '' };
  return { headline: text.slice(0, feed).trim(), rest: text.slice(feed + 1).trim() };
}

function RuntimeDetail({ detail, className }: { detail: string | null | undefined; className: string }) {
  const { headline, rest } = splitRuntimeDetail(detail);
  if (!headline) return null;
  return (
    <>
      <p className={`${className} lab-runtime-headline`}>{headline}</p>
      {rest && (
        <details className="lab-runtime-output">
          <summary>Full output</summary>
          <pre className="lab-code">{rest}</pre>
        </details>
      )}
    </>
  );
}

function RuntimeCard() {
  const runtime = useLab((s) => s.runtime);
  const [settingUp, setSettingUp] = useState(false);
  const [checking, setChecking] = useState(false);
  const fetch = useCallback(async () => {
    const answer = await invoke('lab_runtime_status');
    useLab.getState().setRuntime(answer);
    return answer;
  }, []);
  useKeyedLoader('runtime', fetch);
  const state = runtime?.state;
  const provisioning = state === 'provisioning' || settingUp;
  const setup = async () => {
    setSettingUp(true);
    try {
      const answer = await invoke('lab_runtime_setup');
      useLab.getState().setRuntime(answer);
      if (answer.state === 'ready') toast.success('Research runtime is ready');
      else toast.error("The research runtime isn't ready", { description: splitRuntimeDetail(answer.detail).headline || undefined });
    } catch (failure) {
      toast.error("Couldn't set up the research runtime", { description: errorMessage(failure) });
      void fetch().catch(() => {});
    } finally {
      setSettingUp(false);
    }
  };
  const check = async () => {
    setChecking(true);
    try {
      await fetch();
    } catch (failure) {
      toast.error("Couldn't check the research runtime", { description: errorMessage(failure) });
    } finally {
      setChecking(false);
    }
  };
  const lastSetupFailed = state === 'error' && (runtime?.detail ?? '').startsWith('The last set-up failed');
  const label =
    state === 'ready'
      ? 'Ready'
      : state === 'missing'
        ? 'Not set up'
        : state === 'provisioning'
          ? 'Setting up'
          : lastSetupFailed
            ? 'Set-up failed'
            : state === 'error'
              ? 'Error'
              : (state ?? 'Unknown');
  return (
    <div className="lab-card" {...focusTarget('runtime')}>
      <div className="lab-card-head">
        <h3>Research runtime</h3>
        <span className={`lab-badge state-${state ?? 'unknown'}`}>{label}</span>
      </div>
      {state === 'ready' && runtime && (
        <>
          <Fact label="Python" value={runtime.pythonVersion ?? '—'} />
          <Fact label="Lab code" value={runtime.codeVersion ?? '—'} />
          <Fact label="Installed with" value={runtime.method ?? '—'} />
          <Fact
            label="Workers"
            value={runtime.workers?.length ? runtime.workers.map((w) => `${w.pool} ${w.busy}/${w.running}`).join(' · ') : 'Start on demand'}
          />
          <div className="lab-code">{runtime.pythonPath}</div>
        </>
      )}
      {provisioning && <p className="lab-dim">{runtime?.detail || 'Creating the Python environment and installing packages…'}</p>}
      {!provisioning && state === 'missing' &&
        (runtime?.detail ? (
          <RuntimeDetail detail={runtime.detail} className="lab-dim" />
        ) : (
          <p className="lab-dim">Not set up yet. Orvo can create it for you (with uv when available, otherwise python -m venv).</p>
        ))}
      {!provisioning && state === 'error' && <RuntimeDetail detail={runtime?.detail} className="lab-error-text" />}
      <div className="lab-header-actions">
        {state !== 'ready' && (
          <button className="primary-button small" disabled={!runtime || provisioning} onClick={() => void setup()}>
            {provisioning ? 'Setting up…' : state === 'error' ? 'Try setup again' : 'Set up research runtime'}
          </button>
        )}
        <button className="ghost-button small" disabled={provisioning || checking} onClick={() => void check()}>
          Check again
        </button>
      </div>
    </div>
  );
}

function IndicatorCard() {
  const token = useChangeCount('data');
  const fetch = useCallback(() => invoke('lab_indicator_status'), []);
  const status = useKeyedLoader<IndicatorStatus>('indicator', fetch, token);
  const [importing, setImporting] = useState(false);
  const present = status.data?.present ?? false;
  const choose = async () => {
    let path: string | null = null;
    try {
      const chosen = await openDialog({ directory: false, multiple: false, ...INDICATOR_DIALOG });
      path = Array.isArray(chosen) ? (chosen[0] ?? null) : chosen || null;
    } catch (failure) {
      toast.error("Couldn't open the file picker", { description: errorMessage(failure) });
      return;
    }
    if (!path) return;
    setImporting(true);
    try {
      await invoke('lab_indicator_import', { path });
      status.reload();
      toast.success('ZUV v3 source imported', { description: 'Agents can now read it and propose a faithful port.' });
    } catch (failure) {
      toast.error("Couldn't import the file", { description: errorMessage(failure) });
    } finally {
      setImporting(false);
    }
  };
  const data = status.data;
  return (
    <div className="lab-card" {...focusTarget('indicator')}>
      <div className="lab-card-head">
        <h3>ZUV v3 indicator</h3>
        <span className="lab-badge">{present ? 'Source provided' : 'Not provided'}</span>
      </div>
      {status.error && <p className="lab-error-text">Couldn't read the indicator status ({status.error}).</p>}
      {data?.present ? (
        <>
          <Fact label="Imported" value={formatTime(data.importedAt)} />
          <Fact label="Size" value={formatBytes(data.sizeBytes)} />
          <Fact label="SHA-256" value={<span className="lab-id">{(data.sha256 ?? '').slice(0, 12) || '—'}</span>} />
          <Fact label="Name" value={data.name ?? '—'} />
          {data.path && <div className="lab-code">{data.path}</div>}
        </>
      ) : (
        data && (
          <p className="lab-dim">
            Not provided yet. Orvo doesn't invent its source: until you import it, the lab uses its own objective reimplementation of the described components (“Orvo S&amp;D v1”) with the known
            defects fixed.
          </p>
        )
      )}
      {isDesktopApp() && (
        <div>
          <button className="ghost-button small" disabled={importing} onClick={() => void choose()}>
            {present ? 'Replace…' : 'Import Pine Script…'}
          </button>
        </div>
      )}
    </div>
  );
}

// --- Datasets and sync history ---

function Datasets({ status }: { status: LabDataStatus }) {
  const [source, setSource] = useState('all');
  const datasets = [...(status.datasets ?? [])].sort((a, b) => a.source.localeCompare(b.source) || a.key.localeCompare(b.key));
  const sources = [...new Set(datasets.map((d) => d.source))];
  const shown = source === 'all' ? datasets : datasets.filter((d) => d.source === source);
  const rows = datasets.reduce((n, d) => n + (Number(d.rows) || 0), 0);
  return (
    <div className="lab-card">
      <div className="lab-card-head">
        <h3>Datasets</h3>
        {sources.length > 1 && (
          <select className="text-input lab-select" aria-label="Source" value={source} onChange={(e) => setSource(e.target.value)}>
            <option value="all">All sources</option>
            {sources.map((s) => (
              <option key={s} value={s}>
                {DATASET_SOURCE_LABELS[s] ?? s}
              </option>
            ))}
          </select>
        )}
      </div>
      {datasets.length === 0 ? (
        <p className="lab-dim">No datasets yet. Add a Massive API key and sync prices, or sync CFTC and FRED (both work without a key).</p>
      ) : (
        <>
          <p className="lab-dim">
            {datasets.length} stored locally · {formatCount(rows)} rows. The version hash is recorded by every experiment and backtest.
          </p>
          <table className="lab-table">
            <thead>
              <tr>
                <th>Dataset</th>
                <th>Source</th>
                <th>Rows</th>
                <th>Range</th>
                <th>Version</th>
                <th>Point-in-time</th>
                <th>Updated</th>
              </tr>
            </thead>
            <tbody>
              {shown.map((d) => (
                <tr key={d.key}>
                  <td>
                    <span className="lab-id">{d.key}</span>
                    {d.notes && <div className="lab-faint">{d.notes}</div>}
                  </td>
                  <td>{DATASET_SOURCE_LABELS[d.source] ?? d.source}</td>
                  <td>{formatCount(d.rows)}</td>
                  <td>
                    {formatDate(d.first)} – {formatDate(d.last)}
                  </td>
                  <td className="lab-id">{(d.version ?? '').slice(0, 10) || '—'}</td>
                  <td>{d.pointInTime ? 'Yes' : 'No — revisable'}</td>
                  <td>{formatTime(d.updatedAt)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </>
      )}
    </div>
  );
}

function SyncRow({ sync, open, onToggle }: { sync: DataSync; open: boolean; onToggle: () => void }) {
  const agents = useLab((s) => s.agents);
  const started = parseTime(sync.startedAt);
  const finished = parseTime(sync.finishedAt);
  const warnings = sync.warnings?.length ?? 0;
  const expandable = !!sync.error || warnings > 0 || (sync.datasets?.length ?? 0) > 0;
  return (
    <>
      <tr className={expandable ? 'lab-clickable' : undefined} onClick={expandable ? onToggle : undefined} {...focusTarget(sync.id)} aria-expanded={expandable ? open : undefined}>
        <td>{sync.status === 'done' ? 'Done' : sync.status === 'failed' ? 'Failed' : sync.status === 'running' ? 'Running' : sync.status}</td>
        <td>{syncSourceLabel(sync.source)}</td>
        <td>{formatTime(sync.startedAt)}</td>
        <td>{started !== null && finished !== null ? formatDuration((finished - started) / 1000) : '—'}</td>
        <td>{formatCount(sync.requests)}</td>
        <td>{formatCount(sync.rows)}</td>
        <td>{sync.datasets?.length ?? 0}</td>
        <td>{sync.triggeredBy === 'user' ? 'You' : agentName(agents, sync.triggeredBy)}</td>
        <td>{[sync.error ? 'Error' : '', warnings > 0 ? `${warnings} warnings` : ''].filter(Boolean).join(' · ')}</td>
      </tr>
      {open && expandable && (
        <tr className="lab-sync-detail">
          <td colSpan={9}>
            <div>
              <RecordLink id={sync.id} /> · {formatTime(sync.startedAt)}
            </div>
            {sync.error && <div className="lab-error-text">{sync.error}</div>}
            {warnings > 0 && (
              <ul>
                {sync.warnings.map((w, i) => (
                  <li key={i}>{w}</li>
                ))}
              </ul>
            )}
            {(sync.datasets?.length ?? 0) > 0 && <div className="lab-id">{sync.datasets.join(', ')}</div>}
          </td>
        </tr>
      )}
    </>
  );
}

function SyncHistory({ focus }: { focus?: string }) {
  const syncs = useLabData((s) => s.syncs);
  const syncsError = useLabData((s) => s.syncsError);
  const limit = useLabData((s) => s.syncLimit);
  const [open, setOpen] = useState<string | null>(focus?.startsWith('SYN-') ? focus : null);
  return (
    <div className="lab-card">
      <h3>Sync history</h3>
      {syncsError && <p className="lab-error-text">Couldn't load the sync history ({syncsError}).</p>}
      {syncs.length === 0 ? (
        <p className="lab-dim">No syncs yet.</p>
      ) : (
        <table className="lab-table">
          <thead>
            <tr>
              <th>Status</th>
              <th>Source</th>
              <th>Start</th>
              <th>Duration</th>
              <th>Requests</th>
              <th>Rows</th>
              <th>Datasets</th>
              <th>By</th>
              <th>Issues</th>
            </tr>
          </thead>
          <tbody>
            {syncs.map((s) => (
              <SyncRow key={s.id} sync={s} open={open === s.id} onToggle={() => setOpen(open === s.id ? null : s.id)} />
            ))}
          </tbody>
        </table>
      )}
      {syncs.length >= limit && (
        <button className="ghost-button small" onClick={() => void useLabData.getState().loadSyncs(limit + SYNC_LIMIT_STEP)}>
          Show older syncs
        </button>
      )}
    </div>
  );
}

export function DataSourcesView({ focus }: SectionProps) {
  useLabDataMount();
  const status = useLabData((s) => s.status);
  const state = useLabData((s) => s.state);
  const error = useLabData((s) => s.error);
  const syncsState = useLabData((s) => s.syncsState);
  const runtime = useLab((s) => s.runtime);
  const ready = runtimeReady(status, runtime);
  // The connector checks depend on the runtime: a set-up that ends (either way) is told here in the same words.
  const runtimeState = runtime?.state;
  const seenState = useRef(runtimeState);
  useEffect(() => {
    if (seenState.current === runtimeState) return;
    seenState.current = runtimeState;
    if (runtimeState === 'ready' || runtimeState === 'error' || runtimeState === 'missing') void useLabData.getState().load();
  }, [runtimeState]);
  const focusReady = !!status && (!focus?.startsWith('SYN-') || syncsState === 'ready');
  useFocusHighlight(focus, focusReady);
  const refresh = () => {
    void useLabData.getState().load();
    void useLabData.getState().loadSyncs();
  };
  return (
    <div className="lab-data">
      <div className="lab-card-head">
        <div>
          <h2 className="lab-section-title">Data sources</h2>
          <p className="lab-dim">
            Free sources only, with their real limits. Every value is aligned to the moment it became public, so backtests never see the future. Market data stays on this computer.
          </p>
        </div>
        <button className="ghost-button small" disabled={state === 'loading'} onClick={refresh}>
          {state === 'loading' ? 'Refreshing…' : 'Refresh'}
        </button>
      </div>
      {status && status.runtimeReady === false && status.message && (
        <div className="lab-banner warning">{splitRuntimeDetail(status.message).headline}</div>
      )}
      {status && error && <p className="lab-error-text">Couldn't refresh the data status ({error}). Showing the last known state.</p>}
      {status ? (
        (status.connectors ?? []).length === 0 ? (
          <p className="lab-dim">{status.message || 'The backend reported no data connectors.'}</p>
        ) : (
          <Connectors status={status} ready={ready} />
        )
      ) : state === 'error' ? (
        <div className="empty-state">
          <h2>Couldn't read the data status</h2>
          <p>{error}</p>
          <button className="ghost-button" onClick={refresh}>
            Try again
          </button>
        </div>
      ) : (
        <div className="empty-state">
          <div className="spinner" aria-label="Loading the data status" />
        </div>
      )}
      <div className="lab-grid">
        <RuntimeCard />
        <IndicatorCard />
      </div>
      {status && <Datasets status={status} />}
      <SyncHistory focus={focus} />
    </div>
  );
}
