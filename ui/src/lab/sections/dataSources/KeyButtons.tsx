// Adding, replacing and removing a connector's API key.
import { useState } from 'react';
import { ConfirmDialog, Modal } from '../../../app/Dialog';
import { errorMessage, invoke } from '../../../ipc';
import { openReplyLink } from '../../../chat/Markdown';
import { toast } from '../../../stores/toasts';
import type { ConnectorStatus } from '../../types';
import { apiKeyProblem } from '../../data/dataModel';
import { useLabData } from '../../data/useLabData';

type KeyService = 'massive' | 'fred';
const SERVICE_NAMES: Record<KeyService, string> = { massive: 'Massive', fred: 'FRED' };
const REMOVE_NOTES: Record<KeyService, string> = {
  massive: 'Price sync stops until you add a key again. Data already downloaded stays on this computer.',
  fred: 'FRED falls back to the keyless latest-vintage download, which is not point-in-time.',
};

function KeyDialog({ service, replacing, docsUrl, onClose }: { service: KeyService; replacing: boolean; docsUrl: string | null; onClose: () => void }) {
  const name = SERVICE_NAMES[service];
  const [key, setKey] = useState('');
  const [problem, setProblem] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const save = async () => {
    const objection = apiKeyProblem(key);
    setProblem(objection);
    if (objection || busy) return;
    setBusy(true);
    try {
      const status = await invoke('lab_set_api_key', { service, key });
      useLabData.getState().applyStatus(status);
      toast.success(`${name} key saved`, { description: 'Stored encrypted in the Orvo Vault.' });
      onClose();
    } catch (failure) {
      setProblem(errorMessage(failure));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Modal
      title={replacing ? `Replace the ${name} API key` : `Add a ${name} API key`}
      onClose={onClose}
      locked={busy}
      footer={
        <>
          <button className="ghost-button" onClick={onClose} disabled={busy}>
            Cancel
          </button>
          <button className="primary-button" onClick={() => void save()} disabled={busy || key === ''}>
            Save key
          </button>
        </>
      }
    >
      <label className="field-label block">
        API key
        <input
          className="text-input"
          type="password"
          autoComplete="off"
          spellCheck={false}
          aria-label="API key"
          value={key}
          onChange={(e) => {
            setKey(e.target.value);
            setProblem(null);
          }}
          onKeyDown={(e) => {
            if (e.key === 'Enter') void save();
          }}
        />
      </label>
      {problem && <p className="lab-error-text">{problem}</p>}
      <p className="lab-dim">
        Stored encrypted in the Orvo Vault and only passed to the local research worker. It never appears in logs, URLs or this interface — Orvo won't show it again.
      </p>
      {docsUrl && (
        <button className="link-button" onClick={() => openReplyLink(docsUrl)}>
          Where do I get a key?
        </button>
      )}
    </Modal>
  );
}

export function KeyButtons({ service, hasKey, connector, secondary = false }: { service: KeyService; hasKey: boolean; connector: ConnectorStatus; secondary?: boolean }) {
  const [editing, setEditing] = useState(false);
  const [removing, setRemoving] = useState(false);
  const name = SERVICE_NAMES[service];
  const remove = async () => {
    setRemoving(false);
    try {
      const status = await invoke('lab_remove_api_key', { service });
      useLabData.getState().applyStatus(status);
      toast.success(`${name} key removed`);
    } catch (failure) {
      toast.error(`Couldn't remove the ${name} key`, { description: errorMessage(failure) });
    }
  };
  return (
    <span className="lab-header-actions">
      {hasKey ? (
        <>
          <button className="ghost-button small" onClick={() => setEditing(true)}>
            Replace key
          </button>
          <button className="ghost-button small danger" onClick={() => setRemoving(true)}>
            Remove
          </button>
        </>
      ) : (
        <button className={`${secondary ? 'ghost-button' : 'primary-button'} small`} onClick={() => setEditing(true)}>
          Add API key
        </button>
      )}
      {editing && <KeyDialog service={service} replacing={hasKey} docsUrl={connector.docsUrl} onClose={() => setEditing(false)} />}
      {removing && (
        <ConfirmDialog
          title={`Remove the ${name} API key?`}
          description={REMOVE_NOTES[service]}
          confirmLabel="Remove key"
          danger
          onConfirm={() => void remove()}
          onCancel={() => setRemoving(false)}
        />
      )}
    </span>
  );
}
