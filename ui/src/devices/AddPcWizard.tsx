// Adding a PC: find it on the network (or type its address), enter the code it shows, and see it ready.
import { useCallback, useEffect, useRef, useState } from 'react';
import { Modal } from '../app/Dialog';
import { errorMessage, invoke, toIpcError } from '../ipc';
import { useAttempts } from './attempts';
import { codeDigits, DISCOVER_AGAIN_MS, doneMonitorLine, readDevices, shownAddress } from './deviceModel';
import type { DiscoveredDevice, PairedDevice } from './types';

/** The PC the code is for; `pairingOpen` is null when it was typed in and never heard from. */
export interface PairTarget {
  address: string;
  name: string | null;
  pairingOpen: boolean | null;
}

const SHAKE_CODES = new Set(['wrong_code', 'invalid_code']);

function discoveredLabel(device: DiscoveredDevice): string {
  if (device.paired) return 'Paired';
  return device.pairingOpen ? 'Ready to pair' : 'Pairing not open';
}

/** The find step's search: at once, then 4 s after each of its own answers, never two at a time. */
function useDiscovery() {
  const [found, setFound] = useState<DiscoveredDevice[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [searching, setSearching] = useState(false);
  const attempts = useAttempts();
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const inFlight = useRef(false);

  const search = useCallback(() => {
    if (inFlight.current) return;
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    const attempt = attempts.next();
    inFlight.current = true;
    setSearching(true);
    const settle = () => {
      inFlight.current = false;
      setSearching(false);
      timer.current = setTimeout(search, DISCOVER_AGAIN_MS);
    };
    invoke('devices_discover').then(
      (list) => {
        if (!attempts.isCurrent(attempt)) return;
        setFound(Array.isArray(list) ? list : []);
        setError(null);
        settle();
      },
      (failure: unknown) => {
        if (!attempts.isCurrent(attempt)) return;
        setError(errorMessage(failure));
        settle();
      },
    );
  }, [attempts]);

  useEffect(() => {
    search();
    return () => {
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = null;
      inFlight.current = false;
      attempts.drop();
    };
  }, [attempts, search]);

  return { found, error, searching, search };
}

function FindStep({ onPick, onCancel }: { onPick: (target: PairTarget) => void; onCancel: () => void }) {
  const { found, error, searching, search } = useDiscovery();
  const [typed, setTyped] = useState('');
  const connect = () => {
    const address = typed.trim();
    if (address) onPick({ address, name: null, pairingOpen: null });
  };
  return (
    <div className="devices-find">
      <div className="devices-find-head">
        <p className="modal-text">PCs on your network that run Orvo:</p>
        <button type="button" className="ghost-button" onClick={search} disabled={searching}>
          Search again
        </button>
      </div>
      {error && (
        <p className="caution" role="alert">
          {error}
        </p>
      )}
      {found === null ? (
        <p className="list-note">Looking for PCs on your network…</p>
      ) : found.length === 0 ? (
        <div className="list-note">
          <strong>No PCs found yet</strong>
          <p>
            On the other PC, open Orvo, go to Settings → Connectors → Devices, turn on “Let another Orvo control this PC” and click “Pair a new
            controller”.
          </p>
        </div>
      ) : (
        <ul className="devices-found" aria-label="PCs found">
          {found.map((device) => (
            <li key={`${device.id}@${device.address}`}>
              <button
                type="button"
                className="devices-found-item"
                onClick={() => onPick({ address: device.address, name: device.name, pairingOpen: device.pairingOpen })}
              >
                <span className="devices-name">{device.name}</span>
                <span className="devices-meta mono">{shownAddress(device.address)}</span>
                <span className={`devices-found-state${device.pairingOpen && !device.paired ? ' tone-text-success' : ''}`}>
                  {discoveredLabel(device)}
                </span>
              </button>
            </li>
          ))}
        </ul>
      )}
      <label className="field-label" htmlFor="devices-address">
        Or connect by address
      </label>
      <div className="input-row">
        <input
          id="devices-address"
          className="text-input"
          value={typed}
          placeholder="192.168.1.20"
          onChange={(event) => setTyped(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter') connect();
          }}
        />
        <button type="button" className="ghost-button" disabled={!typed.trim()} onClick={connect}>
          Connect
        </button>
      </div>
      <div className="form-actions">
        <button type="button" className="ghost-button" onClick={onCancel}>
          Cancel
        </button>
      </div>
    </div>
  );
}

function CodeStep({ target, onBack, onPaired }: { target: PairTarget; onBack: () => void; onPaired: (device: PairedDevice) => void }) {
  const [code, setCode] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [shake, setShake] = useState(0);
  const attempts = useAttempts();
  const name = target.name ?? shownAddress(target.address);

  const submit = (digits: string) => {
    if (digits.length !== 6) return;
    const attempt = attempts.next();
    setBusy(true);
    setError(null);
    invoke('device_pair', { address: target.address, code: digits }).then(
      (device) => {
        if (!attempts.isCurrent(attempt)) return;
        setBusy(false);
        onPaired(readDevices([device])[0] ?? { id: '', name, address: target.address, online: true, monitors: [] });
      },
      (failure: unknown) => {
        if (!attempts.isCurrent(attempt)) return;
        const problem = toIpcError(failure);
        setBusy(false);
        setError(problem.message);
        setCode('');
        if (SHAKE_CODES.has(problem.code)) setShake((n) => n + 1);
      },
    );
  };

  const line = busy
    ? 'Pairing securely…'
    : (error ??
      (target.pairingOpen === false
        ? `Pairing isn't open on ${name} yet — click “Pair a new controller” there first.`
        : `The code is on ${name}, under Settings → Connectors → Devices.`));

  return (
    <div className="devices-code">
      <p className="modal-text">Enter the 6-digit code shown on {name}.</p>
      <input
        key={shake}
        className={`text-input devices-code-input${shake > 0 ? ' shake' : ''}`}
        aria-label="Pairing code"
        inputMode="numeric"
        autoComplete="one-time-code"
        autoFocus
        value={code}
        disabled={busy}
        onChange={(event) => {
          const digits = codeDigits(event.target.value);
          setCode(digits);
          if (digits.length === 6 && code.length !== 6) submit(digits);
        }}
        onKeyDown={(event) => {
          if (event.key === 'Enter') submit(code);
        }}
      />
      <p className={`field-note${error && !busy ? ' tone-text-danger' : ''}`} role="status">
        {line}
      </p>
      <div className="form-actions">
        <button
          type="button"
          className="ghost-button"
          onClick={() => {
            attempts.drop();
            onBack();
          }}
        >
          Back
        </button>
        <button type="button" className="primary-button" disabled={code.length !== 6 || busy} onClick={() => submit(code)}>
          Pair
        </button>
      </div>
    </div>
  );
}

function DoneStep({ device, onClose }: { device: PairedDevice; onClose: () => void }) {
  const { count, sizes } = doneMonitorLine(device);
  return (
    <div className="devices-done">
      <h3>All set</h3>
      <p className="modal-text">
        {device.name} is ready{count}
      </p>
      {sizes && <p className="devices-meta">{sizes}</p>}
      <p className="field-note">Try asking Orvo: “Open the text editor on {device.name}.”</p>
      <div className="form-actions">
        <button type="button" className="primary-button" onClick={onClose}>
          Done
        </button>
      </div>
    </div>
  );
}

type Step = { name: 'find' } | { name: 'code'; target: PairTarget } | { name: 'done'; device: PairedDevice };

/** Each time it is mounted it starts at the find step with nothing kept from before. */
export function AddPcWizard({ onClose }: { onClose: () => void }) {
  const [step, setStep] = useState<Step>({ name: 'find' });
  return (
    <Modal title="Add a PC" onClose={onClose} wide>
      {step.name === 'find' && <FindStep onPick={(target) => setStep({ name: 'code', target })} onCancel={onClose} />}
      {step.name === 'code' && (
        <CodeStep target={step.target} onBack={() => setStep({ name: 'find' })} onPaired={(device) => setStep({ name: 'done', device })} />
      )}
      {step.name === 'done' && <DoneStep device={step.device} onClose={onClose} />}
    </Modal>
  );
}
