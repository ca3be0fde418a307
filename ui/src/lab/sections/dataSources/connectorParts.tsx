// What the connector cards share: the card frame, a labelled fact and the sync button.
import { type ReactNode } from 'react';
import { errorMessage, invoke } from '../../../ipc';
import { toast } from '../../../stores/toasts';
import { formatCount } from '../../format';
import { focusTarget } from '../../focus';
import type { ConnectorStatus, SyncSource } from '../../types';
import { connectorStateLabel, syncRunning, syncSourceLabel } from '../../data/dataModel';
import { useLabData } from '../../data/useLabData';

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

export function SyncButton({ source, blocked }: { source: SyncSource; blocked: string | null }) {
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

export function Card({ connector, title, children, actions }: { connector: ConnectorStatus; title: string; children?: ReactNode; actions?: ReactNode }) {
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

export function Fact({ label, value, hint }: { label: string; value: ReactNode; hint?: string }) {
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
