// A masked field for pasting a key: trims what is submitted, validates, and empties itself once saved.
import { useState, type FormEvent } from 'react';
import { errorMessage } from '../ipc';
import { readClipboardText } from '../shell';
import { toast } from '../stores/toasts';
import { useSave } from '../lib/typing';

interface Props {
  label: string;
  placeholder?: string;
  validate?: (value: string) => string | null;
  submitLabel?: string;
  onSubmit: (value: string) => Promise<unknown>;
  onCancel?: () => void;
}

export function SecretKeyField({ label, placeholder, validate, submitLabel = 'Save', onSubmit, onCancel }: Props) {
  const [text, setText] = useState('');
  const [shown, setShown] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const paste = async () => {
    try {
      const clip = await readClipboardText();
      if (!clip || !clip.trim()) {
        toast.show('Your clipboard is empty');
        return;
      }
      setText(clip);
      setError(null);
    } catch (failure) {
      toast.error("Couldn't read the clipboard", { description: errorMessage(failure) });
    }
  };

  const submitNow = async () => {
    const value = text.trim();
    if (!value || busy) return;
    const invalid = validate?.(value) ?? null;
    if (invalid) {
      setError(invalid);
      return;
    }
    setBusy(true);
    setError(null);
    try {
      await onSubmit(value);
      setText('');
      setShown(false);
    } catch (failure) {
      setError(errorMessage(failure));
    } finally {
      setBusy(false);
    }
  };
  const submitting = useSave(submitNow);
  const submit = (event: FormEvent) => {
    event.preventDefault();
    void submitting.run();
  };

  return (
    <form className="secret-field" onSubmit={submit}>
      <label className="field-label">
        {label}
        <div className="input-row">
          <input
            className="text-input mono"
            type={shown ? 'text' : 'password'}
            value={text}
            placeholder={placeholder}
            autoComplete="off"
            spellCheck={false}
            onChange={(event) => {
              setText(event.target.value);
              setError(null);
            }}
          />
          <button type="button" className="ghost-button small" onClick={() => setShown(!shown)}>
            {shown ? 'Hide' : 'Show'}
          </button>
          {text === '' && (
            <button type="button" className="ghost-button small" onClick={() => void paste()}>
              Paste
            </button>
          )}
        </div>
      </label>
      {error && <p className="field-note tone-text-danger">{error}</p>}
      <div className="form-actions">
        {onCancel && (
          <button type="button" className="ghost-button" onClick={onCancel}>
            Cancel
          </button>
        )}
        <button type="submit" className="primary-button" disabled={busy || text.trim() === ''}>
          {submitLabel}
        </button>
      </div>
    </form>
  );
}
