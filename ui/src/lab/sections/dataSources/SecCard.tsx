// SEC EDGAR: the contact that it asks every client to name, and the sync.
import { useState } from 'react';
import { errorMessage } from '../../../ipc';
import { toast } from '../../../stores/toasts';
import { saveLabSettings, useLab } from '../../useLab';
import type { ConnectorStatus } from '../../types';
import { useLabData } from '../../data/useLabData';
import { Card, SyncButton } from './connectorParts';

export function SecCard({ connector, ready }: { connector: ConnectorStatus; ready: boolean }) {
  const stored = useLab((s) => s.snapshot?.settings?.secUserAgent ?? '');
  const [text, setText] = useState<string | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const value = text ?? stored;
  const save = async () => {
    const trimmed = value.trim();
    if (trimmed && !trimmed.includes('@')) {
      setProblem('Enter a contact e-mail, for example “Jane Doe jane@example.com”. SEC EDGAR asks every client to name one.');
      return;
    }
    setProblem(null);
    setSaving(true);
    try {
      await saveLabSettings({ secUserAgent: trimmed });
      setText(null);
      toast.success(trimmed ? 'SEC contact saved' : 'SEC contact cleared');
      void useLabData.getState().load();
    } catch (failure) {
      toast.error("Couldn't save that change", { description: errorMessage(failure) });
    } finally {
      setSaving(false);
    }
  };
  const hasContact = stored.trim() !== '';
  return (
    <Card
      connector={connector}
      title="SEC EDGAR"
      actions={<SyncButton source="sec" blocked={!hasContact ? 'Save a contact (User-Agent) first.' : !ready ? 'Needs the research runtime — set it up below.' : null} />}
    >
      <label className="field-label block">
        Contact (User-Agent)
        <span className="lab-form-row">
          <input
            className="text-input"
            aria-label="Contact (User-Agent)"
            value={value}
            placeholder="Jane Doe jane@example.com"
            onChange={(e) => {
              setText(e.target.value);
              setProblem(null);
            }}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && value.trim() !== stored.trim()) void save();
            }}
          />
          <button className="ghost-button small" disabled={saving || value.trim() === stored.trim()} onClick={() => void save()}>
            Save
          </button>
        </span>
      </label>
      {problem && <p className="lab-error-text">{problem}</p>}
      <p className="lab-faint">The contact is sent only to SEC EDGAR, with at most 5 requests a second.</p>
    </Card>
  );
}
