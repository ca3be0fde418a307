// The stored datasets, by source.
import { useState } from 'react';
import { formatCount, formatDate, formatTime } from '../../format';
import type { LabDataStatus } from '../../types';
import { DATASET_SOURCE_LABELS } from '../../data/dataModel';

export function Datasets({ status }: { status: LabDataStatus }) {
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
