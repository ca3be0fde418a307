// Making or changing one quick action: its kind, its value and an optional button label.
import { useEffect, useState } from 'react';
import { Modal } from '../app/Dialog';
import { errorMessage, invoke } from '../ipc';
import { COMING_LATER, isBuilt } from '../lib/comingLater';
import { folderLabel, normalizeUrl } from '../lib/format';
import { pickFolder } from '../shell';
import { toast } from '../stores/toasts';
import { defaultActionLabel, LABEL_MAX, newId, QUICK_ACTION_KINDS, type QuickAction, type QuickActionKind } from './projectModel';
import { useSave } from '../lib/typing';

const EMPTY_VALUE: Record<QuickActionKind, string> = {
  askMivor: 'Write what Orvo should do.',
  openUrl: 'Enter a web address.',
  openFolder: 'Choose a folder.',
  openApp: 'Choose an app.',
};

/** The finished action, or the sentence that says what is missing. */
export function buildQuickAction(
  draft: { id?: string; kind: QuickActionKind; value: string; label: string },
): { action: QuickAction } | { error: string } {
  let value = draft.value.trim();
  if (!value) return { error: EMPTY_VALUE[draft.kind] };
  if (draft.kind === 'openUrl') {
    const normal = normalizeUrl(value);
    if (!normal) return { error: "That doesn't look like a web address." };
    value = normal;
  }
  const label = draft.label.trim() || defaultActionLabel(draft.kind, value);
  return { action: { id: draft.id ?? newId(), kind: draft.kind, value, label } };
}

interface AppEntry {
  name: string;
  path: string;
}

// Listed once per run of the UI: installed apps rarely change while it runs.
let appList: Promise<AppEntry[]> | null = null;

function installedApps(): Promise<AppEntry[]> {
  appList ??= invoke('system_list_apps', { query: null }).then(
    (list) => [...(Array.isArray(list) ? list : [])].sort((a, b) => a.name.localeCompare(b.name)),
    (failure: unknown) => {
      appList = null;
      throw failure;
    },
  );
  return appList;
}

const APP_MATCHES_SHOWN = 60;

export function AppPicker({ value, onChange }: { value: string; onChange: (value: string) => void }) {
  const [apps, setApps] = useState<AppEntry[] | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [open, setOpen] = useState(false);
  useEffect(() => {
    let live = true;
    installedApps().then(
      (list) => live && setApps(list),
      (e: unknown) => live && setFailure(errorMessage(e)),
    );
    return () => {
      live = false;
    };
  }, []);
  const query = value.trim().toLowerCase();
  const matches = (apps ?? []).filter((a) => a.name.toLowerCase().includes(query)).slice(0, APP_MATCHES_SHOWN);
  return (
    <div className="app-picker menu-anchor">
      <input
        className="text-input"
        aria-label="App"
        placeholder="Search apps, e.g. Spotify"
        value={value}
        onClick={() => setOpen(true)}
        onChange={(e) => {
          onChange(e.target.value);
          setOpen(true);
        }}
      />
      {failure && <div className="field-note">Couldn't list installed apps ({failure}). You can still type a name.</div>}
      {open && !failure && (
        <div className="menu app-menu" role="listbox">
          {apps === null ? (
            <div className="menu-note">Looking for installed apps…</div>
          ) : matches.length === 0 ? (
            <div className="menu-note">No matching app — Orvo will try the name as typed.</div>
          ) : (
            matches.map((a) => (
              <button
                key={a.path}
                type="button"
                role="option"
                aria-selected={a.name === value}
                className="menu-item"
                onClick={() => {
                  onChange(a.name);
                  setOpen(false);
                }}
              >
                {a.name}
              </button>
            ))
          )}
        </div>
      )}
    </div>
  );
}

interface EditorProps {
  action?: QuickAction;
  projectFolder: string | null;
  onSave: (action: QuickAction) => void;
  onClose: () => void;
}

export function QuickActionEditor({ action, projectFolder, onSave, onClose }: EditorProps) {
  const [kind, setKind] = useState<QuickActionKind>(action?.kind ?? 'askMivor');
  const appsBuilt = isBuilt('system_list_apps') && isBuilt('system_open_app');
  const [value, setValue] = useState(action?.value ?? '');
  const [label, setLabel] = useState(action?.label ?? '');
  const [error, setError] = useState<string | null>(null);

  const changeKind = (next: QuickActionKind) => {
    setKind(next);
    setError(null);
    setValue(next === 'openFolder' && projectFolder ? projectFolder : '');
  };

  const chooseFolder = async () => {
    try {
      const chosen = await pickFolder(undefined, value || projectFolder);
      if (chosen) setValue(chosen);
    } catch (failure) {
      toast.error("Couldn't open the folder picker", { description: errorMessage(failure) });
    }
  };

  const save = () => {
    const built = buildQuickAction({ id: action?.id, kind, value, label });
    if ('error' in built) {
      setError(built.error);
      return;
    }
    onSave(built.action);
    onClose();
  };
  const saveButton = useSave(save).button;

  return (
    <Modal
      title={action ? 'Edit quick action' : 'New quick action'}
      onClose={onClose}
      footer={
        <>
          <button className="ghost-button" onClick={onClose}>
            Cancel
          </button>
          <button className="primary-button" {...saveButton}>
            {action ? 'Save' : 'Add action'}
          </button>
        </>
      }
    >
      <div className="segmented" role="radiogroup" aria-label="Kind">
        {QUICK_ACTION_KINDS.map((k) => (
          <button
            key={k.kind}
            type="button"
            role="radio"
            aria-checked={kind === k.kind}
            className="segment"
            disabled={k.kind === 'openApp' && !appsBuilt && kind !== 'openApp'}
            onClick={() => changeKind(k.kind)}
          >
            {k.label}
          </button>
        ))}
      </div>
      {kind === 'askMivor' && (
        <label className="field-label">
          What should Orvo do?
          <textarea className="text-area" rows={3} value={value} onChange={(e) => setValue(e.target.value)} />
          <span className="field-note">Sent as a new chat in this project.</span>
        </label>
      )}
      {kind === 'openUrl' && (
        <label className="field-label">
          Web address
          <input className="text-input" value={value} onChange={(e) => setValue(e.target.value)} />
        </label>
      )}
      {kind === 'openFolder' && (
        <div className="input-row">
          <span className="mono">{value ? folderLabel(value) : 'No folder chosen'}</span>
          <button type="button" className="ghost-button" onClick={() => void chooseFolder()}>
            Choose…
          </button>
        </div>
      )}
      {!appsBuilt && <p className="field-note">Launching apps: {COMING_LATER}</p>}
      {kind === 'openApp' && appsBuilt && <AppPicker value={value} onChange={setValue} />}
      <label className="field-label">
        Button label
        <input className="text-input" maxLength={LABEL_MAX} value={label} onChange={(e) => setLabel(e.target.value)} />
        <span className="field-note">Optional — a short name for the button.</span>
      </label>
      {error && <div className="field-note tone-text-danger">{error}</div>}
    </Modal>
  );
}

/** Test hook. */
export function resetAppList(): void {
  appList = null;
}
