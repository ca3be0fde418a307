// Adds or edits one vault item. Saved secrets stay hidden: an untouched secret field keeps what is stored.
import { memo, useCallback, useRef, useState, type ReactNode } from 'react';
import { Modal } from '../app/Dialog';
import { errorMessage, invoke } from '../ipc';
import { toast } from '../stores/toasts';
import {
  ACCESS_RULES,
  accessInfo,
  buildInput,
  emailHost,
  formFromEntry,
  generatePassword,
  kindInTitle,
  newForm,
  passwordStrength,
  PROVIDERS,
  providerInfo,
  SERVICES,
  TITLE_MAX,
  validateForm,
  type EditorErrors,
  type EditorForm,
  type VaultEntry,
  type VaultKind,
} from './vaultModel';
import { useSave } from '../lib/typing';

interface Props {
  kind: VaultKind;
  item: VaultEntry | null;
  onSaved: (entry: VaultEntry) => void;
  onClose: () => void;
}

interface TestResult {
  ok: boolean;
  text: string;
}

function Field({ label, error, children, hint }: { label: string; error?: string; children: ReactNode; hint?: ReactNode }) {
  return (
    <div className="editor-field">
      <label className="field-label block">
        {label}
        {children}
      </label>
      {hint && <p className="field-note">{hint}</p>}
      {error && <p className="field-note tone-text-danger">{error}</p>}
    </div>
  );
}

function SecretInput(props: {
  value: string;
  placeholder?: string;
  shown: boolean;
  onShown: (shown: boolean) => void;
  onChange: (value: string) => void;
  mono?: boolean;
  label: string;
  extra?: ReactNode;
}) {
  return (
    <div className="input-row">
      <input
        className={`text-input${props.mono && props.shown ? ' mono' : ''}`}
        type={props.shown ? 'text' : 'password'}
        aria-label={props.label}
        value={props.value}
        placeholder={props.placeholder}
        autoComplete="new-password"
        spellCheck={false}
        onChange={(event) => props.onChange(event.target.value)}
      />
      <button type="button" className="ghost-button small" onClick={() => props.onShown(!props.shown)}>
        {props.shown ? 'Hide' : 'Show'}
      </button>
      {props.extra}
    </div>
  );
}

// Always laid out, hidden while there is no password: the dialog keeps its size as the owner types.
function StrengthMeter({ password }: { password: string }) {
  const { score, label, bars } = passwordStrength(password);
  return (
    <div
      className={`strength${password ? '' : ' empty'}`}
      data-score={score}
      aria-label={label ? `Strength: ${label}` : undefined}
      aria-hidden={password ? undefined : true}
    >
      <div className="strength-bars">
        {[0, 1, 2, 3].map((i) => (
          <span key={i} className={i < bars && password ? 'lit' : undefined} />
        ))}
      </div>
      {label && <span className="strength-label">{label}</span>}
    </div>
  );
}

// The Title holds its own text, handed to the editor as it changes: a key typed there renders nothing else of
// the form, as nothing else shows it.
const TitleInput = memo(function TitleInput({ initial, placeholder, onText }: { initial: string; placeholder: string; onText: (title: string) => void }) {
  return (
    <input className="text-input" maxLength={TITLE_MAX} defaultValue={initial} placeholder={placeholder} onChange={(e) => onText(e.currentTarget.value)} />
  );
});

export function VaultItemEditor({ kind, item, onSaved, onClose }: Props) {
  const [form, setForm] = useState<EditorForm>(() => (item ? formFromEntry(item) : newForm()));
  const [errors, setErrors] = useState<EditorErrors>({});
  const [saving, setSaving] = useState(false);
  const [shown, setShown] = useState(false);
  const [testing, setTesting] = useState(false);
  const [test, setTest] = useState<TestResult | null>(null);
  const [revealing, setRevealing] = useState(false);
  // The item as last saved by this editor.
  const saved = useRef<VaultEntry | null>(item);
  // The form as it stands, with the title typed.
  const formRef = useRef(form);
  const typedTitle = useRef(form.title);
  formRef.current = { ...form, title: typedTitle.current };
  const setTitle = useCallback((title: string) => {
    typedTitle.current = title;
    formRef.current = { ...formRef.current, title };
  }, []);

  const current = saved.current;
  const editing = current !== null;
  const storedSecret = current?.hasSecret ?? false;
  const storedNotes = current?.hasNotes ?? false;

  const change = (patch: Partial<EditorForm>) => setForm((f) => ({ ...f, ...patch }));
  const typeSecret = (secret: string) => {
    change({ secret, secretTyped: true });
    if (kind === 'email') setTest(null);
  };

  const persist = async (): Promise<VaultEntry | null> => {
    const f = formRef.current;
    const found = validateForm(kind, f, { isNew: !editing, hasStoredSecret: storedSecret });
    setErrors(found);
    if (Object.keys(found).length > 0) return null;
    const input = buildInput(kind, f, editing);
    const entry = editing
      ? await invoke('vault_update', { id: current!.id, input })
      : await invoke('vault_create', { input });
    saved.current = entry;
    onSaved(entry);
    setForm((latest) => ({ ...latest, secret: '', notes: '', secretTyped: false, notesTyped: false }));
    return entry;
  };

  const save = async () => {
    if (saving) return;
    setSaving(true);
    try {
      const entry = await persist();
      if (!entry) return;
      toast.success(editing ? 'Saved' : 'Added to your vault', { description: entry.title });
      onClose();
    } catch (failure) {
      toast.error("Couldn't save to the vault", { description: errorMessage(failure) });
    } finally {
      setSaving(false);
    }
  };
  const saveButton = useSave(save).button;

  // Tests the settings as typed, saving nothing: Cancel still leaves the vault as it was. A password field
  // left untouched on a saved account tests the stored password.
  const runTest = async () => {
    if (saving || testing) return;
    const f = formRef.current;
    const found = validateForm(kind, f, { isNew: !editing, hasStoredSecret: storedSecret });
    setErrors(found);
    setTest(null);
    if (Object.keys(found).length > 0) return;
    setTesting(true);
    try {
      const answer = await invoke('email_test', { vaultEntryId: current?.id ?? null, input: buildInput(kind, f, editing) });
      setTest({ ok: answer.ok, text: answer.message || (answer.ok ? 'Connected.' : "Couldn't sign in.") });
    } catch (failure) {
      setTest({ ok: false, text: errorMessage(failure) });
    } finally {
      setTesting(false);
    }
  };

  const revealToEdit = async () => {
    if (!current) return;
    setRevealing(true);
    try {
      const values = await invoke('vault_reveal', { id: current.id });
      setForm((f) => ({
        ...f,
        secret: f.secretTyped ? f.secret : (values.secret ?? ''),
        notes: f.notesTyped ? f.notes : (values.notes ?? ''),
      }));
    } catch (failure) {
      toast.error("Couldn't reveal the saved values", { description: errorMessage(failure) });
    } finally {
      setRevealing(false);
    }
  };

  const secretPlaceholder = editing && storedSecret ? 'Saved — leave empty to keep it' : undefined;
  const title = (placeholder: string) => (
    <Field label="Title" error={errors.title}>
      <TitleInput initial={typedTitle.current} placeholder={placeholder} onText={setTitle} />
    </Field>
  );
  const provider = providerInfo(form.provider);
  const service = SERVICES.find((s) => s.id === form.service)!;

  let fields: ReactNode;
  if (kind === 'login') {
    fields = (
      <>
        {title('e.g. GitHub')}
        <Field label="Username">
          <input className="text-input" value={form.username} placeholder="Email or username" onChange={(e) => change({ username: e.target.value })} />
        </Field>
        <Field label="Password" error={errors.secret}>
          <SecretInput
            label="Password"
            value={form.secret}
            shown={shown}
            onShown={setShown}
            placeholder={secretPlaceholder}
            onChange={typeSecret}
            extra={
              <button
                type="button"
                className="ghost-button small"
                title="Generate a strong password"
                onClick={() => {
                  change({ secret: generatePassword(), secretTyped: true });
                  setShown(true);
                }}
              >
                Generate
              </button>
            }
          />
          <StrengthMeter password={form.secret} />
        </Field>
        <Field label="Website" error={errors.website}>
          <input className="text-input" value={form.website} placeholder="github.com" onChange={(e) => change({ website: e.target.value })} />
        </Field>
        <Field label="Notes">
          <textarea
            className="text-area"
            rows={3}
            value={form.notes}
            placeholder={editing && storedNotes ? 'Saved notes are hidden — leave empty to keep them' : 'Optional — encrypted with the password.'}
            onChange={(e) => change({ notes: e.target.value, notesTyped: true })}
          />
        </Field>
      </>
    );
  } else if (kind === 'apiKey') {
    fields = (
      <>
        <Field label="Service" error={errors.service} hint={service.hint}>
          <select className="select" value={form.service} onChange={(e) => change({ service: e.target.value as EditorForm['service'] })}>
            {SERVICES.map((s) => (
              <option key={s.id} value={s.id}>
                {s.label}
              </option>
            ))}
          </select>
          {form.service === 'other' && (
            <input
              className="text-input"
              aria-label="Service name"
              value={form.serviceName}
              placeholder="Service name, e.g. github"
              onChange={(e) => change({ serviceName: e.target.value })}
            />
          )}
        </Field>
        {title('Optional')}
        <Field label="Key" error={errors.secret}>
          <SecretInput label="Key" mono value={form.secret} shown={shown} onShown={setShown} placeholder={secretPlaceholder} onChange={typeSecret} />
        </Field>
      </>
    );
  } else if (kind === 'email') {
    const host = emailHost(form) || 'the server';
    fields = (
      <>
        <Field label="Provider" hint={provider.note}>
          <select
            className="select"
            value={form.provider}
            onChange={(e) => {
              change({ provider: e.target.value as EditorForm['provider'] });
              setTest(null);
            }}
          >
            {PROVIDERS.map((p) => (
              <option key={p.id} value={p.id}>
                {p.label}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Email address" error={errors.address}>
          <input
            className="text-input"
            type="email"
            value={form.address}
            placeholder="you@example.com"
            onChange={(e) => {
              change({ address: e.target.value });
              setTest(null);
            }}
          />
        </Field>
        {form.provider === 'custom' && (
          <div className="field-pair">
            <Field label="IMAP server" error={errors.imapHost}>
              <input className="text-input" value={form.imapHost} placeholder="imap.example.com" onChange={(e) => change({ imapHost: e.target.value })} />
            </Field>
            <Field label="Port" error={errors.imapPort}>
              <input className="text-input" inputMode="numeric" value={form.imapPort} onChange={(e) => change({ imapPort: e.target.value })} />
            </Field>
          </div>
        )}
        <Field label="Username">
          <input className="text-input" value={form.username} placeholder="Leave empty to use the email address." onChange={(e) => change({ username: e.target.value })} />
        </Field>
        <Field label={provider.appPassword ? 'App password' : 'Password'} error={errors.secret}>
          <SecretInput
            label={provider.appPassword ? 'App password' : 'Password'}
            value={form.secret}
            shown={shown}
            onShown={setShown}
            placeholder={secretPlaceholder}
            onChange={typeSecret}
          />
        </Field>
        <div className="email-test">
          <button type="button" className="ghost-button" disabled={testing || saving} onClick={() => void runTest()}>
            Test connection
          </button>
          {testing && (
            <span className="field-note" role="status">
              <span className="spinner small" /> Signing in to {host}…
            </span>
          )}
          {test && !testing && (
            <span className={`field-note ${test.ok ? 'tone-text-success' : 'tone-text-danger'}`} role="status">
              {test.text}
            </span>
          )}
        </div>
        {title('Optional')}
      </>
    );
  } else {
    fields = (
      <>
        {title('e.g. Wi-Fi at home')}
        <Field label="Note" error={errors.secret}>
          <textarea
            className="text-area"
            rows={5}
            aria-label="Note"
            value={form.secret}
            placeholder={editing && storedSecret ? 'Saved — leave empty to keep it' : 'Anything private — recovery codes, Wi-Fi passwords, PINs…'}
            onChange={(e) => typeSecret(e.target.value)}
          />
        </Field>
      </>
    );
  }

  const rule = accessInfo(form.aiAccess);
  return (
    <Modal
      title={`${editing ? 'Edit' : 'New'} ${kindInTitle(kind)}`}
      onClose={onClose}
      locked={saving}
      wide
      footer={
        <>
          <button className="ghost-button" disabled={saving} onClick={onClose}>
            Cancel
          </button>
          <button className="primary-button" disabled={saving} {...saveButton}>
            {editing ? 'Save' : 'Add to vault'}
          </button>
        </>
      }
    >
      {editing && (storedSecret || storedNotes) && (
        <div className="callout subtle">
          <span>Saved secrets stay hidden while you edit.</span>
          <button type="button" className="link-button" disabled={revealing} onClick={() => void revealToEdit()}>
            Reveal to edit
          </button>
        </div>
      )}
      {fields}
      <Field label="Orvo may use this" hint={rule.explanation}>
        <select className="select" value={form.aiAccess} onChange={(e) => change({ aiAccess: e.target.value as EditorForm['aiAccess'] })}>
          {ACCESS_RULES.map((r) => (
            <option key={r.rule} value={r.rule}>
              {r.label}
            </option>
          ))}
        </select>
      </Field>
    </Modal>
  );
}
