// The sync history: one row per sync, opened for its detail.
import { useState } from 'react';
import { formatCount, formatDuration, formatTime, parseTime } from '../../format';
import { focusTarget } from '../../focus';
import { RecordLink } from '../../RecordLink';
import { agentName, useLab } from '../../useLab';
import type { DataSync } from '../../types';
import { syncSourceLabel } from '../../data/dataModel';
import { SYNC_LIMIT_STEP, useLabData } from '../../data/useLabData';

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

export function SyncHistory({ focus }: { focus?: string }) {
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
