// Sources that cannot be had for free, and any connector without a card of its own.
import { focusTarget } from '../../focus';
import type { ConnectorStatus } from '../../types';
import { sourceOfConnector } from '../../data/dataModel';
import { Card, Fact, SyncButton } from './connectorParts';

export function UnavailableCard({ connectors }: { connectors: ConnectorStatus[] }) {
  return (
    <div className="lab-card lab-connector" {...focusTarget('options_gex')}>
      <div className="lab-card-head">
        <h3>Unavailable</h3>
        <span className="lab-badge">Unavailable on free data — never estimated from OHLCV.</span>
      </div>
      {connectors.map((c) => (
        <div key={c.id} className="lab-row" data-connector-id={c.id} {...focusTarget(c.id)}>
          <span className="lab-fact-label">{c.name}</span>
          <span className="lab-dim">{c.detail || 'No source on the free tier.'}</span>
        </div>
      ))}
    </div>
  );
}

export function OtherCard({ connector, ready }: { connector: ConnectorStatus; ready: boolean }) {
  const source = sourceOfConnector(connector.id);
  return (
    <Card connector={connector} title={connector.name} actions={source ? <SyncButton source={source} blocked={ready ? null : 'Needs the research runtime — set it up below.'} /> : undefined}>
      {connector.plan && <Fact label="Plan" value={connector.plan} />}
      {connector.limits && <Fact label="Limits" value={connector.limits} />}
    </Card>
  );
}
