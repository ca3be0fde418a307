// CFTC Commitments of Traders: the reports, and the future each fund's positioning is read from.
import type { ConnectorStatus } from '../../types';
import { Card, Fact, SyncButton } from './connectorParts';

const CFTC_MAP: [string, string, string, string][] = [
  ['SPY', 'TFF', 'E-mini S&P 500 (CME)', 'direct index future'],
  ['QQQ', 'TFF', 'Nasdaq mini (CME)', 'direct index future'],
  ['IWM', 'TFF', 'Russell E-mini (CME)', 'direct index future'],
  ['TLT', 'TFF', 'UST Bond (CBOT)', 'duration proxy'],
  ['GLD', 'Disaggregated', 'Gold (COMEX)', 'direct underlying'],
  ['XLE', 'TFF', 'E-mini S&P Energy', 'thin sector future'],
  ['XLF', 'TFF', 'E-mini S&P Financial', 'thin sector future'],
  ['XLK', 'TFF', 'E-mini S&P Technology', 'thin sector future'],
];

export function CftcCard({ connector, ready }: { connector: ConnectorStatus; ready: boolean }) {
  return (
    <Card connector={connector} title="CFTC COT" actions={<SyncButton source="cftc" blocked={ready ? null : 'Needs the research runtime — set it up below.'} />}>
      <Fact label="Reports" value="TFF · Disaggregated · Legacy" />
      <Fact label="Published" value="Fridays 15:30 ET" hint="for Tuesday's positions" />
      <Fact label="Used from" value="Next session after release" hint="never before it was public" />
      <table className="lab-table">
        <thead>
          <tr>
            <th>ETF</th>
            <th>Report</th>
            <th>Futures market</th>
            <th>Mapping</th>
          </tr>
        </thead>
        <tbody>
          {CFTC_MAP.map(([etf, report, market, mapping]) => (
            <tr key={etf}>
              <td>{etf}</td>
              <td>{report}</td>
              <td>{market}</td>
              <td className="lab-dim">{mapping}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </Card>
  );
}
