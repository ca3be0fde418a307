// The connector cards in their order, each source on the card made for it.
import type { LabDataStatus } from '../../types';
import { orderedConnectors } from '../../data/dataModel';
import { CftcCard } from './CftcCard';
import { FredCard } from './FredCard';
import { MassiveMcpCard } from './MassiveMcpCard';
import { MassiveRestCard } from './MassiveRestCard';
import { OtherCard, UnavailableCard } from './OtherCards';
import { SecCard } from './SecCard';

export function Connectors({ status, ready }: { status: LabDataStatus; ready: boolean }) {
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
