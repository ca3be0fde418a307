// The chart dialog of one trade: candles, zone, levels and events from `lab_trade_chart`, and the
// trade's own numbers from the results file.
import { useEffect, useState } from 'react';
import { createPortal } from 'react-dom';
import { Modal } from '../../app/Dialog';
import { errorMessage } from '../../ipc';
import { EXIT_REASONS } from '../backtestModel';
import { tradeChart } from '../backtestCache';
import type { TradeChart, TradeRow } from '../backtestTypes';
import { TradeChartView } from '../charts/TradeChartView';
import { SEGMENT_LABELS } from '../charts/reportCharts';
import { dateOnly, money, num, price, rText } from '../reportFormat';

interface TradeDialogProps {
  backtestId: string;
  trade: TradeRow;
  onClose: () => void;
}

export function TradeDialog({ backtestId, trade: row, onClose }: TradeDialogProps) {
  const [chart, setChart] = useState<TradeChart | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    setChart(null);
    setError(null);
    tradeChart(backtestId, row.id).then(
      (answer) => live && setChart(answer),
      (failure: unknown) => live && setError(errorMessage(failure)),
    );
    return () => {
      live = false;
    };
  }, [backtestId, row.id]);

  // The chart's own copy of the trade once it is there, the results file's row until then.
  const trade = chart?.trade ?? row;

  const side = trade.direction === 'short' ? 'Short' : 'Long';
  const [reason, explanation] = EXIT_REASONS[trade.exitReason] ?? [trade.exitReason, ''];
  const zone = chart?.zone ?? null;
  const numbers: [string, string][] = [
    ['Result', rText(trade.r)],
    ['Net P&L', money(trade.netPnl)],
    ['Exit reason', reason],
    ['Shares', num(trade.shares, 0)],
    ['Gross P&L', money(trade.grossPnl)],
    ['Costs', money(-Math.abs(trade.costs))],
    ['Dividends', money(trade.dividends)],
    ['Best excursion', rText(trade.mfeR)],
    ['Worst excursion', rText(trade.maeR)],
    // A strategy without a zone rule trades no zone: its trades carry none, and nothing of one is shown.
    ...(trade.zoneId || zone
      ? ([
          ['Quality score', trade.score === null ? '—' : `${num(trade.score, 1)} (not a probability)`],
          ['Zone', trade.zoneId ? `${trade.zoneId}${zone ? ` · ${zone.direction}` : ''}` : '—'],
          ['Zone known / visual start', zone ? `${dateOnly(zone.knownDate)} / ${dateOnly(zone.originDate)}` : '—'],
          ['Proximal / distal', zone ? `${price(zone.proximal)} / ${price(zone.distal)}` : '—'],
        ] as [string, string][])
      : []),
    ['Entry', price(trade.entryPrice)],
    ['Stop', price(trade.stop)],
    ['Target', trade.target === null ? 'none (exit by rule)' : price(trade.target)],
    ['Exit', price(trade.exitPrice)],
  ];

  // Into the body: inside the scrolled workspace the backdrop would cover the
  // workspace only and leave its edge as a line across the window.
  return createPortal(
    <Modal title={`${trade.symbol} · ${side}`} onClose={onClose} wide footer={<button className="ghost-button" onClick={onClose}>Close</button>}>
      <p className="lab-dim">
        <span className="lab-id">{trade.id}</span> · Signal {dateOnly(trade.signalDate)} · entry {dateOnly(trade.entryDate)} · exit {dateOnly(trade.exitDate)} ·{' '}
        {SEGMENT_LABELS[trade.segment] ?? trade.segment}
      </p>
      {error && <p className="lab-error-text">Couldn't load this trade's chart: {error}</p>}
      {!chart && !error && <div className="spinner" aria-label="Loading" />}
      {chart && (chart.bars.length === 0 ? <p className="lab-dim">No price bars are stored for this trade's window.</p> : <TradeChartView chart={chart} />)}
      <dl className="lab-facts">
        {numbers.map(([label, value]) => (
          <div key={label}>
            <dt>{label}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
      {explanation && <p className="lab-dim">{explanation}</p>}
    </Modal>,
    document.body,
  );
}
