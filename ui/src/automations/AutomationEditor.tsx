// Making or changing one automation: its name, when it runs and what it does, checked before saving.
import { memo, useEffect, useMemo, useState, type Dispatch, type SetStateAction } from 'react';
import { Modal } from '../app/Dialog';
import { PopupMenu } from '../chat/PopupMenu';
import { Toggle } from '../settings/controls';
import { errorMessage, invoke } from '../ipc';
import { COMING_LATER, isBuilt } from '../lib/comingLater';
import { formatUntil } from '../lib/format';
import { AppPicker } from '../projects/QuickActionEditor';
import { useRouter } from '../stores/router';
import { toast } from '../stores/toasts';
import { useSave } from '../lib/typing';
import type { VaultEntry } from '../vault/vaultModel';
import {
  ACTION_KINDS,
  ALARM_LABEL_MAX,
  actionKind,
  actionProblem,
  checkDraft,
  defaultTrigger,
  intervalSummary,
  MAX_EMAILS,
  MESSAGE_MAX,
  NAME_MAX,
  newAction,
  parseTimeOfDay,
  timeOfDayLabel,
  newAutomation,
  presetLabel,
  TITLE_MAX,
  type EmailAccount,
} from './automationModel';
import { ActionIcon } from './icons';
import type { Automation, AutomationAction, AutomationTrigger } from './types';
import { useAutomations } from './useAutomations';

const DAY_LETTERS = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'];
const DAY_PRESETS: { label: string; days: number[] }[] = [
  { label: 'Every day', days: [1, 2, 3, 4, 5, 6, 7] },
  { label: 'Weekdays', days: [1, 2, 3, 4, 5] },
  { label: 'Weekends', days: [6, 7] },
];
const INTERVAL_PRESETS = [15, 30, 60, 90, 120];

export function emailAccounts(entries: VaultEntry[]): EmailAccount[] {
  return entries
    .filter((e) => e.kind === 'email')
    .map((e) => ({ id: e.id, title: e.title, detail: e.email?.address || e.username || '' }));
}

type Accounts = { state: 'loading' } | { state: 'ready'; list: EmailAccount[] } | { state: 'failed'; message: string };

function accountList(accounts: Accounts): EmailAccount[] {
  return accounts.state === 'ready' ? accounts.list : [];
}

/**
 * The time of a daily trigger, typed as text: each keystroke stays where the owner typed it, and the time
 * is taken when it reads as one (Enter or leaving the field writes it as the locale writes a time of day).
 */
function TimeField({ value, onChange }: { value: string; onChange: (time: string) => void }) {
  const [text, setText] = useState(() => timeOfDayLabel(value));
  const [wrong, setWrong] = useState(false);
  useEffect(() => {
    if (parseTimeOfDay(text) !== value) setText(timeOfDayLabel(value));
    // Only a time from elsewhere replaces the text: the owner's own typing is kept as typed.
  }, [value]); // eslint-disable-line react-hooks/exhaustive-deps
  const take = (typed: string) => {
    setText(typed);
    setWrong(false);
    const time = parseTimeOfDay(typed);
    if (time !== null && time !== value) onChange(time);
  };
  const settle = () => {
    const time = parseTimeOfDay(text);
    setWrong(time === null);
    if (time !== null) setText(timeOfDayLabel(time));
  };
  const example = timeOfDayLabel('07:30');
  return (
    <span className="time-field">
      <input
        className="text-input time-input"
        type="text"
        inputMode="text"
        aria-label="Time"
        aria-invalid={wrong || undefined}
        placeholder={example}
        maxLength={12}
        value={text}
        onChange={(e) => take(e.target.value)}
        onBlur={settle}
        onKeyDown={(e) => {
          if (e.key === 'Enter') settle();
          // A digit typed into a field that holds a whole time as it was written starts a new one: otherwise
          // the field would take nothing until its text is selected first.
          const field = e.currentTarget;
          const time = parseTimeOfDay(field.value);
          const full = time !== null && field.value === timeOfDayLabel(time) && field.selectionStart === field.selectionEnd;
          if (/^\d$/.test(e.key) && full && !e.ctrlKey && !e.altKey && !e.metaKey) {
            e.preventDefault();
            take(e.key);
          }
        }}
      />
      {wrong && <span className="field-error">Type a time such as {example}.</span>}
    </span>
  );
}

// A key typed into another field of the editor leaves these as they were: they take the state's own setters.
const TriggerFields = memo(function TriggerFields({ trigger, onChange }: { trigger: AutomationTrigger; onChange: (t: AutomationTrigger) => void }) {
  const kinds: { type: AutomationTrigger['type']; label: string }[] = [
    { type: 'daily', label: 'At a time' },
    { type: 'onStartup', label: 'On startup' },
    { type: 'interval', label: 'Repeating' },
  ];
  const pick = (type: AutomationTrigger['type']) => {
    if (type === trigger.type) return;
    if (type === 'daily') onChange(defaultTrigger());
    else if (type === 'interval') onChange({ type, minutes: 60 });
    else onChange({ type });
  };
  return (
    <div className="field trigger-fields">
      <span className="field-label">When</span>
      <div className="segmented" role="radiogroup" aria-label="When">
        {kinds.map((k) => (
          <button key={k.type} type="button" role="radio" aria-checked={trigger.type === k.type} className="segment" onClick={() => pick(k.type)}>
            {k.label}
          </button>
        ))}
      </div>
      {trigger.type === 'daily' && (
        <div className="trigger-daily">
          <TimeField value={trigger.time} onChange={(time) => onChange({ ...trigger, time })} />
          <div className="day-toggles" role="group" aria-label="Days">
            {DAY_LETTERS.map((name, i) => {
              const day = i + 1;
              const on = trigger.days.includes(day);
              return (
                <button
                  key={day}
                  type="button"
                  className="day-toggle"
                  aria-pressed={on}
                  onClick={() => onChange({ ...trigger, days: on ? trigger.days.filter((d) => d !== day) : [...trigger.days, day] })}
                >
                  {name}
                </button>
              );
            })}
          </div>
          <div className="chip-row">
            {DAY_PRESETS.map((p) => (
              <button key={p.label} type="button" className="chip" onClick={() => onChange({ ...trigger, days: [...p.days] })}>
                {p.label}
              </button>
            ))}
          </div>
        </div>
      )}
      {trigger.type === 'interval' && (
        <div className="trigger-interval">
          <label className="inline-field">
            Every
            <input
              className="text-input number-input"
              type="number"
              min={1}
              max={1440}
              aria-label="Minutes"
              value={Number.isFinite(trigger.minutes) ? trigger.minutes : ''}
              onChange={(e) => onChange({ ...trigger, minutes: e.target.value === '' ? NaN : Number(e.target.value) })}
            />
            minutes
          </label>
          <div className="chip-row">
            {INTERVAL_PRESETS.map((m) => (
              <button key={m} type="button" className="chip" aria-pressed={trigger.minutes === m} onClick={() => onChange({ ...trigger, minutes: m })}>
                {presetLabel(m)}
              </button>
            ))}
          </div>
          {Number.isFinite(trigger.minutes) && <p className="field-note">{intervalSummary(trigger.minutes)}, while Orvo is running.</p>}
        </div>
      )}
      {trigger.type === 'onStartup' && (
        <p className="field-note">Runs once each time Orvo starts — including when it starts at login.</p>
      )}
    </div>
  );
});

const TextField = memo(function TextField(props: { label: string; value: string; max?: number; note?: string; multiline?: boolean; onChange: (v: string) => void }) {
  return (
    <label className="field">
      <span className="field-label">{props.label}</span>
      {props.multiline ? (
        <textarea className="text-input" rows={3} value={props.value} maxLength={props.max} onChange={(e) => props.onChange(e.target.value)} />
      ) : (
        <input className="text-input" value={props.value} maxLength={props.max} onChange={(e) => props.onChange(e.target.value)} />
      )}
      {props.note && <span className="field-note">{props.note}</span>}
    </label>
  );
});

function ActionFields({ action, accounts, onChange, onOpenVault }: { action: AutomationAction; accounts: Accounts; onChange: (a: AutomationAction) => void; onOpenVault: () => void }) {
  switch (action.type) {
    case 'alarm':
      return <TextField label="Label" value={action.label} max={ALARM_LABEL_MAX} note="Shown on the alarm screen." onChange={(label) => onChange({ ...action, label })} />;
    case 'playYoutube':
      return (
        <>
          <TextField label="YouTube link" value={action.url} onChange={(url) => onChange({ ...action, url })} />
          <TextField label="Title" value={action.title} max={TITLE_MAX} note="Shown while it plays" onChange={(title) => onChange({ ...action, title })} />
          <p className="field-note">Opens in your default browser. Whether it starts by itself depends on the browser's autoplay setting.</p>
        </>
      );
    case 'openUrl':
      return <TextField label="Web address" value={action.url} onChange={(url) => onChange({ ...action, url })} />;
    case 'notify':
      return (
        <>
          <TextField label="Title" value={action.title} max={TITLE_MAX} onChange={(title) => onChange({ ...action, title })} />
          <TextField label="Message" value={action.body} max={MESSAGE_MAX} multiline onChange={(body) => onChange({ ...action, body })} />
        </>
      );
    case 'askMivor':
      return (
        <>
          <TextField label="Prompt" value={action.prompt} multiline note="The answer appears as a briefing on Home." onChange={(prompt) => onChange({ ...action, prompt })} />
          <div className="toggle-line">
            <span>Read the answer aloud</span>
            <Toggle label="Read the answer aloud" checked={action.speak} onChange={(speak) => onChange({ ...action, speak })} />
          </div>
        </>
      );
    case 'emailBriefing': {
      const list = accountList(accounts);
      if (accounts.state === 'loading') return <p className="field-note"> Loading email accounts…</p>;
      if (list.length === 0) {
        return (
          <div className="field-note">
            {accounts.state === 'failed'
              ? `Couldn't read the Vault (${accounts.message}).`
              : 'No email account yet. Add one in the Vault — Orvo reads it over IMAP and never marks mail as read.'}{' '}
            <button type="button" className="link-button" onClick={onOpenVault}>
              Open Vault
            </button>
          </div>
        );
      }
      return (
        <>
          <label className="field">
            <span className="field-label">Email account</span>
            <select className="text-input" value={action.vaultEntryId ?? ''} onChange={(e) => onChange({ ...action, vaultEntryId: e.target.value || null })}>
              {!list.some((a) => a.id === action.vaultEntryId) && <option value="">Choose an account</option>}
              {list.map((a) => (
                <option key={a.id} value={a.id}>
                  {a.detail ? `${a.title} (${a.detail})` : a.title}
                </option>
              ))}
            </select>
          </label>
          <label className="field">
            <span className="field-label">Max emails</span>
            <input
              className="text-input number-input"
              type="number"
              min={1}
              max={MAX_EMAILS}
              value={Number.isFinite(action.maxEmails) ? action.maxEmails : ''}
              onChange={(e) => onChange({ ...action, maxEmails: e.target.value === '' ? NaN : Number(e.target.value) })}
            />
          </label>
          <p className="field-note">Orvo summarizes recent mail into a briefing on Home. Messages stay unread.</p>
        </>
      );
    }
    case 'launchApp':
      return isBuilt('system_list_apps') ? (
        <div className="field">
          <span className="field-label">App</span>
          <AppPicker value={action.app} onChange={(app) => onChange({ ...action, app })} />
        </div>
      ) : (
        <>
          <TextField label="App" value={action.app} onChange={(app) => onChange({ ...action, app })} />
          <p className="field-note">Launching apps: {COMING_LATER}</p>
        </>
      );
  }
}

interface EditorProps {
  automation: Automation | null;
  onClose: () => void;
}

const ADD_ACTION_BUTTON = <span>Add action</span>;

const AddAction = memo(function AddAction({ accounts, onAdd }: { accounts: Accounts; onAdd: Dispatch<SetStateAction<AutomationAction[]>> }) {
  const entries = useMemo(() => {
    const list = accountList(accounts);
    return ACTION_KINDS.map((k) => ({ label: `${k.label} — ${k.hint}`, onSelect: () => onAdd((actions) => [...actions, newAction(k.type, list)]) }));
  }, [accounts, onAdd]);
  return <PopupMenu label="Add action" buttonClassName="pill-button" align="left" floating button={ADD_ACTION_BUTTON} entries={entries} />;
});

export function AutomationEditor({ automation, onClose }: EditorProps) {
  const base = automation ?? newAutomation();
  const editing = Boolean(automation?.id);
  const [name, setName] = useState(base.name);
  const [trigger, setTrigger] = useState<AutomationTrigger>(base.trigger);
  const [actions, setActions] = useState<AutomationAction[]>(base.actions);
  const [accounts, setAccounts] = useState<Accounts>({ state: 'loading' });
  const [attempted, setAttempted] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    let live = true;
    invoke('vault_list').then(
      (entries) => live && setAccounts({ state: 'ready', list: emailAccounts(Array.isArray(entries) ? entries : []) }),
      (failure: unknown) => live && setAccounts({ state: 'failed', message: errorMessage(failure) }),
    );
    return () => {
      live = false;
    };
  }, []);

  const list = accountList(accounts);
  const change = (index: number, action: AutomationAction) => setActions(actions.map((a, i) => (i === index ? action : a)));
  const move = (index: number, by: number) => {
    const next = [...actions];
    const [item] = next.splice(index, 1);
    next.splice(index + by, 0, item);
    setActions(next);
  };
  const openVault = () => {
    onClose();
    useRouter.getState().go({ name: 'vault' });
  };

  const save = async () => {
    setAttempted(true);
    const checked = checkDraft({ name, trigger, actions }, list);
    if (!checked.ok) {
      setError(checked.error);
      return;
    }
    setError(null);
    setSaving(true);
    try {
      const stored = await useAutomations.getState().save({ ...base, name: checked.name, trigger: checked.trigger, actions: checked.actions });
      onClose();
      const title = editing ? `Saved “${stored.name}”` : `“${stored.name}” is set`;
      toast.success(title, { description: stored.nextRun ? `Next run ${formatUntil(stored.nextRun, Date.now(), undefined, stored.nextRunLocal)}` : undefined });
    } catch (failure) {
      setSaving(false);
      toast.error("Couldn't save the automation", { description: errorMessage(failure) });
    }
  };
  const saveButton = useSave(save).button;

  return (
    <Modal
      title={editing ? 'Edit automation' : 'New automation'}
      onClose={onClose}
      locked={saving}
      wide
      footer={
        <>
          {error && <span className="form-error" role="alert">{error}</span>}
          <button className="ghost-button" onClick={onClose} disabled={saving}>
            Cancel
          </button>
          <button className="primary-button" {...saveButton} disabled={saving}>
            {editing ? 'Save' : 'Create automation'}
          </button>
        </>
      }
    >
      <div className="automation-editor">
      <p className="modal-text">Choose when it runs and what Orvo should do.</p>
      <TextField label="Name" value={name} max={NAME_MAX} onChange={setName} />
      <TriggerFields trigger={trigger} onChange={setTrigger} />
      <div className="field">
        <span className="field-label">Do</span>
        {actions.length === 0 && <p className="field-note">Add what should happen — an alarm, a song, a briefing…</p>}
        <ol className="action-list">
          {actions.map((action, i) => {
            const problem = attempted ? actionProblem(action, list) : null;
            return (
              <li key={i} className={`action-item${problem ? ' invalid' : ''}`} aria-label={actionKind(action.type).label}>
                <div className="action-head">
                  <ActionIcon type={action.type} />
                  <span className="action-label">{actionKind(action.type).label}</span>
                  <span className="action-tools">
                    <button type="button" className="icon-button" aria-label="Move up" title="Move up" disabled={i === 0} onClick={() => move(i, -1)}>
                      ↑
                    </button>
                    <button type="button" className="icon-button" aria-label="Move down" title="Move down" disabled={i === actions.length - 1} onClick={() => move(i, 1)}>
                      ↓
                    </button>
                    <button type="button" className="icon-button" aria-label="Remove action" title="Remove action" onClick={() => setActions(actions.filter((_, j) => j !== i))}>
                      ×
                    </button>
                  </span>
                </div>
                <ActionFields action={action} accounts={accounts} onChange={(a) => change(i, a)} onOpenVault={openVault} />
                {problem && <p className="field-error">{problem}</p>}
              </li>
            );
          })}
        </ol>
        <AddAction accounts={accounts} onAdd={setActions} />
      </div>
      </div>
    </Modal>
  );
}
