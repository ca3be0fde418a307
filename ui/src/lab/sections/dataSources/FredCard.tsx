// FRED and ALFRED: the key that makes the series point-in-time, and the sync.
import type { ConnectorStatus } from '../../types';
import { KeyButtons } from './KeyButtons';
import { Card, SyncButton } from './connectorParts';

export function FredCard({ connector, ready }: { connector: ConnectorStatus; ready: boolean }) {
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
