// The data-sources summary of the live session panel: each connector's state, linking to its card.
import { goTo } from '../useLab';
import { connectorStateLabel, orderedConnectors } from './dataModel';
import { useLabData, useLabDataMount } from './useLabData';

export function DataSummary() {
  useLabDataMount();
  const status = useLabData((s) => s.status);
  const state = useLabData((s) => s.state);
  const error = useLabData((s) => s.error);
  const connectors = orderedConnectors(status?.connectors ?? []).filter((c) => c.state !== 'unavailable');
  return (
    <div className="lab-data-summary">
      <div className="lab-card-head">
        <h4>Data sources</h4>
        <button className="link-button" onClick={() => goTo('data')}>
          Details
        </button>
      </div>
      {!status ? (
        <p className="lab-dim">{state === 'error' ? `Data status unavailable (${error})` : 'Checking data sources…'}</p>
      ) : connectors.length === 0 ? (
        <p className="lab-dim">{status.message || 'No data connectors reported.'}</p>
      ) : (
        <div className="lab-chips">
          {connectors.map((c) => (
            <button key={c.id} className="lab-chip" title={c.detail ?? undefined} onClick={() => goTo('data', c.id)}>
              {c.name} · {connectorStateLabel(c)}
            </button>
          ))}
        </div>
      )}
      {status && status.runtimeReady === false && <p className="lab-faint">Research runtime not ready — data sync and analyses wait for it.</p>}
    </div>
  );
}
