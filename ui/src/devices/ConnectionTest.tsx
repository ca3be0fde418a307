// Testing a paired PC: how fast it answers, what it runs, and a picture of each of its displays, drawn
// where they stand relative to each other.
import { useCallback, useEffect, useRef, useState } from 'react';
import { Modal } from '../app/Dialog';
import { errorMessage, invoke, toIpcError } from '../ipc';
import { useAttempts } from './attempts';
import { byPosition, monitorCaption, monitorCount, monitorLayout, sanitizeMonitors, screenshotSource, systemLabel } from './deviceModel';
import type { MonitorDesc, PairedDevice } from './types';

const MAX_LAYOUT_HEIGHT = 360;
// A PC that answered but turned the connection away was reached: its message says why (busy, or its
// keyring locked).
const reachedCodes = new Set(['device_busy', 'device_keyring_locked']);

type Shot = { state: 'loading' } | { state: 'shown'; src: string } | { state: 'failed'; message: string };

type Phase =
  | { name: 'connecting' }
  | { name: 'failed'; message: string; reached: boolean }
  | { name: 'connected'; latencyMs: number; system: string | null; monitors: MonitorDesc[] };

export function connectedLine(latencyMs: number, system: string | null, monitors: number): string {
  let line = `Connected · ${latencyMs} ms`;
  if (system) line += ` · ${system}`;
  if (monitors > 0) line += ` · ${monitorCount(monitors)}`;
  return line;
}

function Monitors({ monitors, shots }: { monitors: MonitorDesc[]; shots: Record<number, Shot> }) {
  const { aspect, placed } = monitorLayout(monitors);
  return (
    // As wide as the dialog, but never taller than MAX_LAYOUT_HEIGHT.
    <div className="devices-monitors" style={{ aspectRatio: String(aspect), width: `min(100%, ${Math.round(MAX_LAYOUT_HEIGHT * aspect)}px)` }}>
      {placed.map(({ monitor, left, top, width, height }) => {
        const shot = shots[monitor.index];
        return (
          <figure
            key={monitor.index}
            className="devices-monitor"
            style={{ left: `${left * 100}%`, top: `${top * 100}%`, width: `${width * 100}%`, height: `${height * 100}%` }}
          >
            {shot?.state === 'shown' && <img src={shot.src} alt={`Screen ${monitor.index + 1}`} />}
            {shot?.state === 'failed' && <span className="devices-monitor-error">{shot.message}</span>}
            {shot?.state === 'loading' && <span className="spinner" aria-label="Loading" />}
            <figcaption>{monitorCaption(monitor)}</figcaption>
          </figure>
        );
      })}
    </div>
  );
}

export function ConnectionTest({ device, onClose }: { device: PairedDevice; onClose: () => void }) {
  const [phase, setPhase] = useState<Phase>({ name: 'connecting' });
  const [shots, setShots] = useState<Record<number, Shot>>({});
  const [loading, setLoading] = useState(true);
  const attempts = useAttempts();
  // The record changes while it is tested (the test itself stores what it learns); that must not restart it.
  const stored = useRef(device);
  stored.current = device;
  const { id } = device;

  const run = useCallback(async () => {
    const attempt = attempts.next();
    const current = () => attempts.isCurrent(attempt);
    setPhase({ name: 'connecting' });
    setShots({});
    setLoading(true);
    const started = Date.now();
    let monitors: MonitorDesc[];
    try {
      const answer = await invoke('device_test', { id });
      if (!current()) return;
      const latencyMs = Math.max(0, Math.round(Date.now() - started));
      const checked = sanitizeMonitors(answer?.monitors);
      monitors = checked.length > 0 ? checked : stored.current.monitors;
      setPhase({ name: 'connected', latencyMs, system: systemLabel(answer), monitors });
    } catch (failure) {
      if (!current()) return;
      setPhase({ name: 'failed', message: errorMessage(failure), reached: reachedCodes.has(toIpcError(failure).code) });
      setLoading(false);
      return;
    }
    for (const monitor of byPosition(monitors)) {
      setShots((all) => ({ ...all, [monitor.index]: { state: 'loading' } }));
      let shot: Shot;
      try {
        const answer = await invoke('device_screenshot', { id, monitor: monitor.index });
        shot = { state: 'shown', src: screenshotSource(answer) };
      } catch (failure) {
        shot = { state: 'failed', message: errorMessage(failure) };
      }
      if (!current()) return;
      setShots((all) => ({ ...all, [monitor.index]: shot }));
    }
    setLoading(false);
  }, [attempts, id]);

  useEffect(() => {
    void run();
  }, [run]);

  return (
    <Modal
      title={`Test ${device.name}`}
      onClose={onClose}
      wide
      footer={
        <>
          <button type="button" className="ghost-button" disabled={loading} onClick={() => void run()}>
            Test again
          </button>
          <button type="button" className="primary-button" onClick={onClose}>
            Close
          </button>
        </>
      }
    >
      {phase.name === 'connecting' && (
        <p className="modal-text" role="status">
          Connecting to {device.name}…
        </p>
      )}
      {phase.name === 'failed' && (
        <div className="devices-test-failed" role="alert">
          {!phase.reached && <strong>Couldn't reach {device.name}</strong>}
          <p className="modal-text">{phase.message}</p>
        </div>
      )}
      {phase.name === 'connected' && (
        <>
          <p className="modal-text tone-text-success" role="status">
            {connectedLine(phase.latencyMs, phase.system, phase.monitors.length)}
          </p>
          {phase.monitors.length > 0 && <Monitors monitors={phase.monitors} shots={shots} />}
        </>
      )}
    </Modal>
  );
}
