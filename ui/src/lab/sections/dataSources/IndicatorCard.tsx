// The reference indicator's Pine Script source.
import { useCallback, useState } from 'react';
import { errorMessage, invoke, isDesktopApp } from '../../../ipc';
import { openDialog } from '../../../shell';
import { toast } from '../../../stores/toasts';
import { formatTime } from '../../format';
import { focusTarget } from '../../focus';
import { useKeyedLoader } from '../../useKeyedLoader';
import { useChangeCount } from '../../useLab';
import type { IndicatorStatus } from '../../types';
import { formatBytes } from '../../data/dataModel';
import { Fact } from './connectorParts';

export const INDICATOR_DIALOG = { title: 'Choose the ZUV v3 Pine Script', filters: [{ name: 'Pine Script', extensions: ['pine', 'txt'] }] };

export function IndicatorCard() {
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
