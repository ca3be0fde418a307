// This PC as a remote agent: the switch, its name and what it allows, its address, the pairing code and
// the controllers that may drive it.
import { useEffect, useState } from 'react';
import { ConfirmDialog } from '../app/Dialog';
import { errorMessage, invoke } from '../ipc';
import { saveSettingsPatch, useDeferredField } from '../settings/panelHelpers';
import { Row, ToggleRow } from '../settings/controls';
import { useSettings } from '../stores/settings';
import { toast } from '../stores/toasts';
import {
  agentStatusLine,
  codeGroups,
  countdownLabel,
  MAX_NAME_LENGTH,
  PAIRING_WINDOW_MS,
  pairingRemainingMs,
  shownAddress,
} from './deviceModel';
import type { AgentStatus } from './types';
import { useDevices } from './useDevices';

/** Runs one agent command and stores the status it answers; a failure is told under `failureTitle`. */
async function agentCommand(run: () => Promise<AgentStatus>, failureTitle: string): Promise<void> {
  try {
    useDevices.getState().setAgent(await run());
  } catch (failure) {
    toast.error(failureTitle, { description: errorMessage(failure) });
  }
}

const RING_RADIUS = 18;
const RING_LENGTH = 2 * Math.PI * RING_RADIUS;

function PairingCode({ status }: { status: AgentStatus }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, []);
  const remaining = pairingRemainingMs(status.pairingExpiresAt, now);
  const fraction = Math.min(1, remaining / PAIRING_WINDOW_MS);
  const [first, second] = codeGroups(status.pairingCode ?? '');
  return (
    <div className="devices-pairing">
      <p className="settings-explainer">On your main PC, go to Settings → Connectors → Devices → Add a PC, pick this PC and enter:</p>
      <div className="devices-pairing-code">
        <span className="devices-code-digits mono" aria-label="Pairing code">
          {first} {second}
        </span>
        <svg className="devices-ring" viewBox="0 0 44 44" width="44" height="44" role="img" aria-label="Time left" data-fraction={fraction.toFixed(3)}>
          <circle cx="22" cy="22" r={RING_RADIUS} className="devices-ring-track" />
          <circle
            cx="22"
            cy="22"
            r={RING_RADIUS}
            className="devices-ring-fill"
            strokeDasharray={`${RING_LENGTH * fraction} ${RING_LENGTH}`}
            transform="rotate(-90 22 22)"
          />
        </svg>
        <span className="devices-meta">{countdownLabel(remaining)}</span>
        <button type="button" className="ghost-button" onClick={() => void agentCommand(() => invoke('agent_close_pairing'), "Couldn't stop pairing")}>
          Stop pairing
        </button>
      </div>
    </div>
  );
}

function Controllers({ status, port }: { status: AgentStatus | null; port: number }) {
  const [forgetting, setForgetting] = useState<string | null>(null);
  const running = status?.running === true;
  const code = status?.pairingCode ?? null;
  const controllers = status?.controllers ?? [];
  const openPairing = (disabled: boolean) => (
    <button
      type="button"
      className="ghost-button"
      disabled={disabled}
      onClick={() => void agentCommand(() => invoke('agent_open_pairing'), "Couldn't start pairing")}
    >
      Pair a new controller
    </button>
  );

  const forget = (name: string) => {
    setForgetting(null);
    void agentCommand(() => invoke('agent_forget_controller', { name }), `Couldn't forget ${name}`);
  };

  return (
    <div className="devices-controllers">
      <div className="devices-section-head">
        <div>
          <div className="settings-row-label">Controllers</div>
          <div className="settings-row-description">PCs allowed to control this PC.</div>
        </div>
        {running && !code && controllers.length > 0 && openPairing(false)}
      </div>
      {code && status && <PairingCode status={status} />}
      {running && !code && status?.message && (
        <p className="settings-explainer devices-agent-notice" role="status">
          {status.message}
        </p>
      )}
      {controllers.length > 0 ? (
        <ul className="server-list devices-list" aria-label="Controllers">
          {controllers.map((name) => (
            <li key={name} className="server-row">
              <span className="server-text devices-name">{name}</span>
              {name === status?.connected && <span className="badge tone-success">Connected</span>}
              <button type="button" className="ghost-button" onClick={() => setForgetting(name)}>
                Forget
              </button>
            </li>
          ))}
        </ul>
      ) : (
        !code && (
          <div className="list-note devices-empty">
            <span>No controllers yet</span>
            {openPairing(!running)}
          </div>
        )
      )}
      {controllers.length === 0 && (
        <p className="settings-explainer">
          If this PC runs a firewall, let it accept connections to port {port} from your home network so your other PC can reach this one.
        </p>
      )}
      {forgetting !== null && (
        <ConfirmDialog
          title={`Forget ${forgetting}?`}
          description="It's disconnected right away and can't control this PC until you pair it again."
          confirmLabel="Forget"
          danger
          onConfirm={() => forget(forgetting)}
          onCancel={() => setForgetting(null)}
        />
      )}
    </div>
  );
}

function Address({ status }: { status: AgentStatus | null }) {
  if (!status?.running) {
    return <Row label="Address" description={status?.message || 'Starting…'}>{null}</Row>;
  }
  if (status.addresses.length === 0) {
    return <Row label="Address" description="No network connection found. Connect this PC to your home network.">{null}</Row>;
  }
  return (
    <Row label="Address" description="Your other PC finds this one by itself — or type this address there.">
      <span className="mono devices-address" title={status.addresses.map(shownAddress).join('\n')}>
        {shownAddress(status.addresses[0])}
      </span>
    </Row>
  );
}

export function AgentSettings() {
  const devices = useSettings((s) => s.settings.devices);
  const agent = useDevices((s) => s.agent);
  const name = useDeferredField(devices.agentName, (next: string) =>
    saveSettingsPatch({ devices: { agentName: [...next.trim()].slice(0, MAX_NAME_LENGTH).join('') } }),
  );
  const enabled = devices.agentEnabled;

  return (
    <>
      <ToggleRow
        label="Let another Orvo control this PC"
        description={<span role="status">{agentStatusLine(enabled, agent)}</span>}
        checked={enabled}
        onChange={(next) =>
          // Turning the agent on grants nothing by itself: until a controller has been paired, seeing the
          // screen and controlling the PC start off, each for the owner to allow below.
          saveSettingsPatch({
            devices: next && (agent?.controllers.length ?? 0) === 0 ? { agentEnabled: true, allowScreen: false, allowControl: false } : { agentEnabled: next },
          })
        }
      />
      {enabled && (
        <>
          <Row label="This PC's name" description="How your other PCs show this one.">
            <input
              className="text-input"
              aria-label="This PC's name"
              maxLength={MAX_NAME_LENGTH}
              placeholder={agent?.name ?? ''}
              value={name.value}
              onChange={(event) => name.onChange(event.target.value)}
              onBlur={name.flush}
            />
          </Row>
          <ToggleRow
            label="Allow screen"
            description="Your other PC may see this screen."
            checked={devices.allowScreen}
            onChange={(next) => saveSettingsPatch({ devices: { allowScreen: next } })}
          />
          <ToggleRow
            label="Allow control"
            description="Your other PC may use the mouse and keyboard and open apps here."
            checked={devices.allowControl}
            onChange={(next) => saveSettingsPatch({ devices: { allowControl: next } })}
          />
          <Address status={agent} />
          <Controllers status={agent} port={devices.agentPort} />
        </>
      )}
    </>
  );
}
