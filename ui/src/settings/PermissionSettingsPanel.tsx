// What Claude may do on this PC, when it must ask first, and the folders it may work in.
import { useState } from 'react';
import { ConfirmDialog } from '../app/Dialog';
import { errorMessage } from '../ipc';
import { pickFolder } from '../shell';
import { useSettings, type Settings } from '../stores/settings';
import { toast } from '../stores/toasts';
import { Panel, ToggleRow } from './controls';
import { folderAlreadyListed } from './labels';
import { saveSettingsPatch } from './panelHelpers';
import { ShortcutRecorder } from './ShortcutRecorder';

type Switch = Exclude<keyof Settings['permissions'], 'confirmPolicy' | 'allowedDirs'>;

const SWITCHES: { key: Switch; label: string; description: string; caution?: string }[] = [
  { key: 'filesRead', label: 'Read files', description: 'Open and search files on this PC.' },
  { key: 'filesWrite', label: 'Create and edit files', description: 'Write new files and change existing ones.' },
  { key: 'shell', label: 'Run commands', description: 'Start programs and scripts in a terminal.' },
  { key: 'web', label: 'Browse the web', description: 'Fetch pages and search the web.' },
  { key: 'apps', label: 'Open apps and links', description: 'Start applications and open websites.' },
  {
    key: 'computerControl',
    label: 'Control mouse and keyboard',
    description: 'Click, type and move windows for you.',
    caution: 'Orvo can press anything you could. Keep an eye on it while it works.',
  },
  {
    key: 'screen',
    label: 'See the screen',
    description: 'Take screenshots to understand what is shown.',
    caution: 'Whatever is on screen, including private windows, may be sent to Claude.',
  },
  { key: 'vault', label: 'Use the vault', description: 'Use vault items as each item allows.' },
  { key: 'email', label: 'Read email', description: 'Read your connected email accounts.' },
];

const POLICIES = [
  { value: 'always', label: 'Ask for everything', description: 'Orvo asks before every action.' },
  { value: 'risky', label: 'Ask for risky actions', description: 'Orvo asks before anything that changes or sends things.', recommended: true },
  { value: 'never', label: "Don't ask", description: 'Orvo acts on its own.' },
];

export function PermissionSettingsPanel() {
  const permissions = useSettings((s) => s.settings.permissions);
  const stopShortcut = useSettings((s) => s.settings.controlStopShortcut);
  const [confirm, setConfirm] = useState<'never' | 'control' | null>(null);

  const setSwitch = (key: Switch, on: boolean) => {
    if (key === 'computerControl' && on) setConfirm('control');
    else saveSettingsPatch({ permissions: { [key]: on } });
  };

  const addFolder = async () => {
    let folder: string | null;
    try {
      folder = await pickFolder('Allow Orvo to work in this folder');
    } catch (failure) {
      toast.error("Couldn't open the folder picker", { description: errorMessage(failure) });
      return;
    }
    if (!folder) return;
    const listed = useSettings.getState().settings.permissions.allowedDirs;
    if (folderAlreadyListed(folder, listed)) {
      toast.show('That folder is already allowed');
      return;
    }
    saveSettingsPatch({ permissions: { allowedDirs: [...listed, folder] } });
  };

  const removeFolder = (folder: string) =>
    saveSettingsPatch({ permissions: { allowedDirs: useSettings.getState().settings.permissions.allowedDirs.filter((d) => d !== folder) } });

  const controlOrScreen = permissions.computerControl || permissions.screen;
  return (
    <Panel id="permissions" title="Permissions" description="What Claude may do for you on this PC.">
      <h3 className="settings-subtitle">When to ask you</h3>
      <div className="policy-list" role="radiogroup" aria-label="When to ask you">
        {POLICIES.map((policy) => (
          <button
            type="button"
            key={policy.value}
            role="radio"
            aria-checked={permissions.confirmPolicy === policy.value}
            className="policy"
            onClick={() => {
              if (permissions.confirmPolicy === policy.value) return;
              if (policy.value === 'never') setConfirm('never');
              else saveSettingsPatch({ permissions: { confirmPolicy: policy.value } });
            }}
          >
            <span className="policy-label">
              {policy.label}
              {policy.recommended && <span className="badge">Recommended</span>}
            </span>
            <span className="policy-description">{policy.description}</span>
          </button>
        ))}
      </div>
      {permissions.confirmPolicy === 'never' && (
        <div className="callout warning" role="note">
          Orvo won't ask before acting
        </div>
      )}
      <h3 className="settings-subtitle">What Claude may do</h3>
      {SWITCHES.map((item) => (
        <ToggleRow
          key={item.key}
          label={item.label}
          description={
            <>
              {item.description}
              {item.caution && permissions[item.key] && <span className="caution"> {item.caution}</span>}
            </>
          }
          checked={permissions[item.key]}
          onChange={(on) => setSwitch(item.key, on)}
        />
      ))}
      {controlOrScreen && (
        <div className="callout" aria-label="Staying in control">
          <div className="callout-title">Staying in control</div>
          <p>Press the stop shortcut at any time to take the mouse and keyboard back.</p>
          <ShortcutRecorder
            label="Stop computer control"
            value={stopShortcut}
            onChange={(controlStopShortcut) => saveSettingsPatch({ controlStopShortcut })}
          />
          <p>These switches also govern your paired PCs; each of them must allow screen and control for itself too.</p>
        </div>
      )}
      <h3 className="settings-subtitle">Allowed folders</h3>
      <div className="folder-list">
        {permissions.allowedDirs.length === 0 && <p className="list-note">No folders yet.</p>}
        {permissions.allowedDirs.map((folder) => (
          <div className="folder-row" key={folder}>
            <span className="mono">{folder}</span>
            <button type="button" className="ghost-button small" aria-label={`Remove ${folder}`} onClick={() => removeFolder(folder)}>
              Remove
            </button>
          </div>
        ))}
      </div>
      <button type="button" className="pill-button" onClick={() => void addFolder()}>
        Add folder
      </button>
      {confirm === 'never' && (
        <ConfirmDialog
          title="Let Claude act without asking?"
          description="Orvo will carry out actions without checking with you first, including ones that change or send things."
          confirmLabel="Don't ask"
          danger
          onCancel={() => setConfirm(null)}
          onConfirm={() => {
            setConfirm(null);
            saveSettingsPatch({ permissions: { confirmPolicy: 'never' } });
          }}
        />
      )}
      {confirm === 'control' && (
        <ConfirmDialog
          title="Let Orvo control your mouse and keyboard?"
          description="Orvo can then click and type in any app. You can stop it at any time with the stop shortcut."
          confirmLabel="Allow control"
          onCancel={() => setConfirm(null)}
          onConfirm={() => {
            setConfirm(null);
            saveSettingsPatch({ permissions: { computerControl: true } });
          }}
        />
      )}
    </Panel>
  );
}
