// Massive's REST API: its key, the assumed plan and limits, and the stored price history.
import { formatAgo, formatDate } from '../../format';
import { useLab } from '../../useLab';
import type { ConnectorStatus, LabDataStatus } from '../../types';
import { massiveHasKey, massiveHistory } from '../../data/dataModel';
import { KeyButtons } from './KeyButtons';
import { Card, Fact, SyncButton } from './connectorParts';

export function MassiveRestCard({ connector, status, ready }: { connector: ConnectorStatus; status: LabDataStatus; ready: boolean }) {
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
