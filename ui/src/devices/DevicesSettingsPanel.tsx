// The devices panel: the PCs this one controls, this PC as one that others may control, and how it works.
import { useEffect, useState } from 'react';
import { ConfirmDialog, Modal } from '../app/Dialog';
import { PopupMenu } from '../chat/PopupMenu';
import { errorMessage, invoke } from '../ipc';
import { useClock } from '../lib/clock';
import { useSettings } from '../stores/settings';
import { toast } from '../stores/toasts';
import { AddPcWizard } from './AddPcWizard';
import { AgentSettings } from './AgentSettings';
import { ConnectionTest } from './ConnectionTest';
import { deviceStatusLine, lastSeenLabel, MAX_NAME_LENGTH, stopShortcutLabel } from './deviceModel';
import type { PairedDevice } from './types';
import { useDevices } from './useDevices';
import './devices.css';
import { useSave } from '../lib/typing';

function RenameDialog({ device, onClose }: { device: PairedDevice; onClose: () => void }) {
  const [name, setName] = useState(device.name);
  const trimmed = name.trim();
  const save = () => {
    if (!trimmed) return;
    onClose();
    invoke('device_rename', { id: device.id, name: trimmed }).catch((failure: unknown) =>
      toast.error("Couldn't rename it", { description: errorMessage(failure) }),
    );
  };
  const saveButton = useSave(save).button;
  return (
    <Modal
      title="Rename PC"
      onClose={onClose}
      footer={
        <>
          <button type="button" className="ghost-button" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="primary-button" disabled={!trimmed} {...saveButton}>
            Save
          </button>
        </>
      }
    >
      <input
        className="text-input"
        aria-label="Name"
        maxLength={MAX_NAME_LENGTH}
        value={name}
        onChange={(event) => setName(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Enter') save();
        }}
      />
    </Modal>
  );
}

function remove(device: PairedDevice): void {
  invoke('device_remove', { id: device.id }).then(
    () => toast.success(`${device.name} removed`, { description: 'Pair it again any time from Add a PC.' }),
    (failure: unknown) => toast.error(`Couldn't remove ${device.name}`, { description: errorMessage(failure) }),
  );
}

function DeviceRow({ device, now, onTest, onRename, onRemove }: {
  device: PairedDevice;
  now: number;
  onTest: () => void;
  onRename: () => void;
  onRemove: () => void;
}) {
  return (
    <li className="server-row devices-row">
      <span className={`tone-dot ${device.online ? 'tone-success' : 'tone-neutral'}`} aria-label={device.online ? 'Online' : 'Offline'} />
      <span className="server-text">
        <span className="devices-name">{device.name}</span>
        <span className="devices-meta">{deviceStatusLine(device, (time) => lastSeenLabel(time, now))}</span>
      </span>
      <PopupMenu
        label={`More for ${device.name}`}
        button={<span aria-hidden="true">⋯</span>}
        entries={[
          { label: 'Test connection', onSelect: onTest },
          { label: 'Rename', onSelect: onRename },
          { label: 'Remove', onSelect: onRemove, danger: true },
        ]}
      />
    </li>
  );
}

type Dialog =
  | { name: 'none' }
  | { name: 'add' }
  | { name: 'test'; device: PairedDevice }
  | { name: 'rename'; device: PairedDevice }
  | { name: 'remove'; device: PairedDevice };

function PairedPcs() {
  const { devices, loaded, error } = useDevices();
  const now = useClock(30_000);
  const [dialog, setDialog] = useState<Dialog>({ name: 'none' });
  const close = () => setDialog({ name: 'none' });
  const addButton = (
    <button type="button" className="primary-button" onClick={() => setDialog({ name: 'add' })}>
      Add a PC
    </button>
  );
  // The test follows the record as it changes, and keeps the last one if the PC goes away meanwhile.
  const tested = dialog.name === 'test' ? (devices.find((d) => d.id === dialog.device.id) ?? dialog.device) : null;

  let body;
  if (error) {
    body = (
      <div className="list-note" role="alert">
        <strong>Devices aren't available right now</strong>
        <p>{error}</p>
      </div>
    );
  } else if (!loaded) {
    body = <p className="list-note">Loading…</p>;
  } else if (devices.length === 0) {
    body = (
      <div className="list-note devices-empty">
        <span>No other PCs yet</span>
        {addButton}
      </div>
    );
  } else {
    body = (
      <ul className="server-list devices-list" aria-label="Paired PCs">
        {devices.map((device) => (
          <DeviceRow
            key={device.id}
            device={device}
            now={now}
            onTest={() => setDialog({ name: 'test', device })}
            onRename={() => setDialog({ name: 'rename', device })}
            onRemove={() => setDialog({ name: 'remove', device })}
          />
        ))}
      </ul>
    );
  }

  return (
    <>
      <div className="devices-section-head">
        <h3 className="settings-subhead">Control other PCs</h3>
        {loaded && !error && devices.length > 0 && addButton}
      </div>
      <div className="settings-card">{body}</div>
      {dialog.name === 'add' && <AddPcWizard onClose={close} />}
      {tested && <ConnectionTest device={tested} onClose={close} />}
      {dialog.name === 'rename' && <RenameDialog device={dialog.device} onClose={close} />}
      {dialog.name === 'remove' && (
        <ConfirmDialog
          title={`Remove ${dialog.device.name}?`}
          description="Orvo stops using it and forgets its key (the other PC forgets this one too, if it's on). To use it again, pair it again."
          confirmLabel="Remove"
          danger
          onConfirm={() => {
            remove(dialog.device);
            close();
          }}
          onCancel={close}
        />
      )}
    </>
  );
}

function HowItWorks() {
  const shortcut = useSettings((s) => s.settings.controlStopShortcut);
  return (
    <ul className="devices-points">
      <li>
        <strong>Home network only.</strong> PCs find and reach each other on your local network; nothing goes through the internet.
      </li>
      <li>
        <strong>A one-time code.</strong> A PC pairs only with the 6-digit code shown on the other one, and the code is good for five minutes.
      </li>
      <li>
        <strong>Encrypted.</strong> Everything between two paired PCs is encrypted with a key only they hold, kept in the system keyring.
      </li>
      <li>
        <strong>You see it.</strong> A banner on the controlled PC shows while it is being controlled; press{' '}
        <kbd className="key-cap">{stopShortcutLabel(shortcut)}</kbd> there to stop at once.
      </li>
    </ul>
  );
}

export function DevicesSettingsPanel() {
  useEffect(() => useDevices.getState().ensure(), []);
  return (
    <section className="settings-panel" id="settings-devices" aria-label="Devices">
      <header className="settings-panel-header">
        <h2>Devices</h2>
        <p>Use your other PCs from here, or let one of them use this PC.</p>
      </header>
      <PairedPcs />
      <h3 className="settings-subhead">This PC</h3>
      <div className="settings-card">
        <AgentSettings />
      </div>
      <h3 className="settings-subhead">How it works</h3>
      <div className="settings-card">
        <HowItWorks />
      </div>
    </section>
  );
}
