// The trades of a results file, 100 rows at a time, sortable, filtered by segment, symbol and
// outcome; a row opens its chart.
import { useMemo, useState } from 'react';
import {
  DEFAULT_TRADE_SORT,
  EXIT_REASONS,
  SEGMENT_ORDER,
  TRADE_COLUMNS,
  filterTrades,
  nextTradeSort,
  sortTrades,
  tradeSummary,
  type TradeFilter,
  type TradeSort,
} from '../backtestModel';
import type { SegmentName, TradeRow } from '../backtestTypes';
import { SEGMENT_LABELS } from '../charts/reportCharts';
import { dateOnly, money, num, pct, price, rText } from '../reportFormat';
import { plural } from '../format';
import { TradeDialog } from './TradeDialog';

export const TRADE_PAGE = 100;

const reasonLabel = (reason: string) => EXIT_REASONS[reason]?.[0] ?? reason;

// The segment of a row as short as its "Seg." header, its whole name in the cell's title: the table keeps its
// last columns in view beside the run list.
const SEGMENT_SHORT: Partial<Record<SegmentName, string>> = {
  in_sample: 'IS',
  validation: 'Val.',
  out_of_sample: 'OOS',
  walk_forward: 'WF',
  forward: 'Fwd.',
  full: 'Full',
};

interface TradesTableProps {
  backtestId: string;
  trades: TradeRow[];
  /** A segment chosen outside the table (the dashboard's switch); the table then follows it. */
  segment?: SegmentName | 'all';
}

export function TradesTable({ backtestId, trades, segment: outerSegment }: TradesTableProps) {
  const [sort, setSort] = useState<TradeSort>(DEFAULT_TRADE_SORT);
  const [filter, setFilter] = useState<TradeFilter>({ segment: 'all', symbol: '', outcome: 'all' });
  const [shown, setShown] = useState(TRADE_PAGE);
  const [open, setOpen] = useState<TradeRow | null>(null);
  const effective = outerSegment === undefined ? filter : { ...filter, segment: outerSegment };

  const segments = useMemo(() => {
    const present = new Set(trades.map((t) => t.segment));
    return SEGMENT_ORDER.filter((s) => present.has(s));
  }, [trades]);
  const symbols = useMemo(() => [...new Set(trades.map((t) => t.symbol))].sort(), [trades]);
  const rows = useMemo(() => sortTrades(filterTrades(trades, effective), sort), [trades, effective.segment, effective.symbol, effective.outcome, sort]); // eslint-disable-line react-hooks/exhaustive-deps
  const summary = useMemo(() => tradeSummary(rows), [rows]);
  const change = (next: Partial<TradeFilter>) => {
    setFilter((f) => ({ ...f, ...next }));
    setShown(TRADE_PAGE);
  };

  if (trades.length === 0) return <p className="lab-dim">No closed trades in this run.</p>;
  return (
    <div className="lab-trades">
      <div className="lab-filters">
        {outerSegment === undefined && (
          <select aria-label="Segment" value={filter.segment} onChange={(e) => change({ segment: e.target.value as TradeFilter['segment'] })}>
            <option value="all">All segments</option>
            {segments.map((s) => (
              <option key={s} value={s}>
                {SEGMENT_LABELS[s]}
              </option>
            ))}
            {filter.segment !== 'all' && !segments.includes(filter.segment) && (
              <option value={filter.segment}>{SEGMENT_LABELS[filter.segment]} (no trades)</option>
            )}
          </select>
        )}
        <select aria-label="Symbol" value={filter.symbol} onChange={(e) => change({ symbol: e.target.value })}>
          <option value="">All symbols</option>
          {symbols.map((s) => (
            <option key={s} value={s}>
              {s}
            </option>
          ))}
        </select>
        <select aria-label="Outcome" value={filter.outcome} onChange={(e) => change({ outcome: e.target.value as TradeFilter['outcome'] })}>
          <option value="all">Wins and losses</option>
          <option value="wins">Wins</option>
          <option value="losses">Losses</option>
        </select>
      </div>
      <p className="lab-dim lab-trades-summary">
        {plural(summary.count, 'trade', 'trades')} · win rate {pct(summary.winRate, 1)} · mean {rText(summary.meanR)} · net {money(summary.netPnl)}
        {summary.ambiguous > 0 && (
          <span title="Ambiguous bar: stop and target both reachable — the stop was assumed"> · {summary.ambiguous} ambiguous bars</span>
        )}
      </p>
      <div className="lab-table-scroll lab-trades-scroll">
      <table className="lab-table lab-trades-table">
        <thead>
          <tr>
            {TRADE_COLUMNS.map(([column, label]) => (
              <th key={column} aria-sort={sort.column === column ? (sort.descending ? 'descending' : 'ascending') : undefined}>
                <button type="button" className="lab-sort" onClick={() => setSort((s) => nextTradeSort(s, column))}>
                  {label}
                  {sort.column === column ? (sort.descending ? ' ↓' : ' ↑') : ''}
                </button>
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.slice(0, shown).map((t) => (
            <tr
              key={t.id}
              tabIndex={0}
              className="lab-clickable"
              onClick={() => setOpen(t)}
              onKeyDown={(e) => {
                if (e.key === 'Enter' || e.key === ' ') {
                  e.preventDefault();
                  setOpen(t);
                }
              }}
            >
              <td className="lab-id">{t.id}</td>
              <td>{t.symbol}</td>
              <td>{t.direction === 'short' ? 'Short' : 'Long'}</td>
              <td title={SEGMENT_LABELS[t.segment] ?? t.segment}>{SEGMENT_SHORT[t.segment] ?? SEGMENT_LABELS[t.segment] ?? t.segment}</td>
              <td>{dateOnly(t.entryDate)}</td>
              <td>{dateOnly(t.exitDate)}</td>
              <td>{num(t.holdingBars, 0)}</td>
              <td>{price(t.entryPrice)}</td>
              <td>{price(t.exitPrice)}</td>
              <td className="lab-trade-reason" title={reasonLabel(t.exitReason)}>
                {reasonLabel(t.exitReason)}
              </td>
              <td className={t.netPnl > 0 ? 'lab-up' : t.netPnl < 0 ? 'lab-down' : undefined}>{money(t.netPnl)}</td>
              <td>{rText(t.r)}</td>
              <td>{t.score === null ? '—' : num(t.score, 1)}</td>
            </tr>
          ))}
        </tbody>
      </table>
      </div>
      {rows.length > shown && (
        <button type="button" className="ghost-button" onClick={() => setShown((n) => n + TRADE_PAGE)}>
          Show {Math.min(TRADE_PAGE, rows.length - shown)} more
        </button>
      )}
      {open && <TradeDialog backtestId={backtestId} trade={open} onClose={() => setOpen(null)} />}
    </div>
  );
}
