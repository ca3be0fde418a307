// The Data Sources section: connectors with their keys and syncs, the Massive MCP check, the SEC contact,
// the research runtime, the reference indicator's source, the stored datasets and the sync history.
import { useEffect, useRef } from 'react';
import { useFocusHighlight } from '../../focus';
import { useLab } from '../../useLab';
import type { LabDataStatus, RuntimeStatus } from '../../types';
import { useLabData, useLabDataMount } from '../../data/useLabData';
import type { SectionProps } from '../sectionProps';
import { Connectors } from './Connectors';
import { Datasets } from './Datasets';
import { IndicatorCard } from './IndicatorCard';
import { RuntimeCard, splitRuntimeDetail } from './RuntimeCard';
import { SyncHistory } from './SyncHistory';

function runtimeReady(status: LabDataStatus | null, runtime: RuntimeStatus | null): boolean {
  if (status && typeof status.runtimeReady === 'boolean') return status.runtimeReady;
  return runtime?.state === 'ready';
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
