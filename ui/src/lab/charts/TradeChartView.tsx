// The trade chart with its own hover read-out: the bar under the pointer (O, H, L, C, V) and the
// events recorded on that day, written as plain text.
import { useCallback, useMemo, useState } from 'react';
import type { TradeChart } from '../backtestTypes';
import { dateOnly, price, volume } from '../reportFormat';
import { EChart, type ChartInstance } from './EChart';
import { chartPalette } from './palette';
import { placedMarkers, tradeChartOption, tradeLevels } from './tradeChart';

const KIND_LABELS: Record<string, string> = {
  signal: 'Signal',
  entry: 'Entry',
  exit: 'Exit',
  stop: 'Stop',
  target: 'Target',
  touch: 'Zone touch',
};

interface AxisPointerEvent {
  axesInfo?: { axisDim: string; value: number }[];
}

export function TradeChartView({ chart }: { chart: TradeChart }) {
  const option = useMemo(() => tradeChartOption(chart, chartPalette()), [chart]);
  const [hovered, setHovered] = useState<number | null>(null);
  const onChart = useCallback((instance: ChartInstance) => {
    instance.on('updateAxisPointer', (raw: unknown) => {
      const info = (raw as AxisPointerEvent).axesInfo?.find((axis) => axis.axisDim === 'x');
      setHovered(info && Number.isInteger(info.value) ? info.value : null);
    });
  }, []);
  const placed = useMemo(() => placedMarkers(chart), [chart]);
  const bar = hovered === null ? undefined : chart.bars[hovered];
  const hoveredMarkers = hovered === null ? [] : placed.filter((p) => p.index === hovered).map((p) => p.marker);

  return (
    <div className="trade-chart">
      <div className="trade-chart-readout" data-testid="bar-readout" aria-live="polite">
        {bar ? (
          <>
            <span className="readout-date">{dateOnly(bar.date)}</span>
            <span>O <b>{price(bar.open)}</b></span>
            <span>H <b>{price(bar.high)}</b></span>
            <span>L <b>{price(bar.low)}</b></span>
            <span>C <b>{price(bar.close)}</b></span>
            <span>V <b>{volume(bar.volume)}</b></span>
            {hoveredMarkers.map((marker, i) => (
              <span key={i} className="readout-marker">
                {KIND_LABELS[marker.kind] ?? marker.kind}: {marker.label}
              </span>
            ))}
          </>
        ) : (
          <span className="muted">Point at a bar for its open, high, low, close and volume.</span>
        )}
      </div>
      <EChart option={option} height={360} label={`${chart.symbol} daily candles with volume`} onChart={onChart} />
      <ul className="trade-chart-levels">
        {tradeLevels(chart).map((level) => (
          <li key={level.key} data-level={level.key}>
            {level.label} {price(level.price)}
          </li>
        ))}
        {chart.trade.target === null && <li data-level="target">Target none (exit by rule)</li>}
        {chart.zone && (
          <li data-level="zone">
            {chart.zone.direction === 'demand' ? 'Demand' : 'Supply'} zone {price(Math.min(chart.zone.proximal, chart.zone.distal))} –{' '}
            {price(Math.max(chart.zone.proximal, chart.zone.distal))} from {dateOnly(chart.zone.knownDate)}
          </li>
        )}
      </ul>
      {chart.markers.length > 0 && (
        <ol className="trade-chart-events" aria-label="Recorded events">
          {chart.markers.map((marker, i) => (
            <li key={i} data-marker={marker.kind}>
              <span className="muted">{dateOnly(marker.date)}</span> {KIND_LABELS[marker.kind] ?? marker.kind} at {price(marker.price)}
              {marker.label ? ` — ${marker.label}` : ''}
            </li>
          ))}
        </ol>
      )}
    </div>
  );
}
