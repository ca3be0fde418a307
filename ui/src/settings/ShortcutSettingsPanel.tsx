// The owner's keyboard shortcuts served by the keyboard hook, and the two built-in global shortcuts.
import { uuidv4 } from '../lib/uuid';
import { useSettings, type ShortcutBinding } from '../stores/settings';
import { Panel, Row, Select, Toggle } from './controls';
import { inConflict } from './keys';
import { saveSettingsPatch, useDeferredField } from './panelHelpers';
import { ShortcutRecorder } from './ShortcutRecorder';

const ACTIONS = [
  { value: 'instruction', label: 'Run an instruction' },
  { value: 'quickChat', label: 'Open quick chat' },
  { value: 'openOrvo', label: 'Open Orvo' },
  { value: 'talk', label: 'Talk to Orvo' },
];

const NAME_MAX = 60;

function saveBindings(shortcuts: ShortcutBinding[]): void {
  saveSettingsPatch({ shortcuts });
}

/** The whole list with one binding changed; every save sends the list whole. */
function withBinding(id: string, change: (binding: ShortcutBinding) => ShortcutBinding): ShortcutBinding[] {
  return useSettings.getState().settings.shortcuts.map((b) => (b.id === id ? change(b) : b));
}

function BindingRow({ binding, conflict }: { binding: ShortcutBinding; conflict: boolean }) {
  const name = useDeferredField(binding.name, (next) => saveBindings(withBinding(binding.id, (b) => ({ ...b, name: next }))));
  const text = useDeferredField(String(binding.action.text ?? ''), (next) =>
    saveBindings(withBinding(binding.id, (b) => ({ ...b, action: { type: 'instruction', text: next } }))),
  );
  const chooseAction = (type: string) =>
    saveBindings(
      withBinding(binding.id, (b) => ({
        ...b,
        action: type === 'instruction' ? { type, text: b.action.type === 'instruction' ? String(b.action.text ?? '') : '' } : { type },
      })),
    );
  return (
    <div className={`binding${conflict ? ' conflict' : ''}`} data-binding={binding.id}>
      <div className="binding-main">
        <input
          className="text-input"
          aria-label="Shortcut name"
          maxLength={NAME_MAX}
          value={name.value}
          onChange={(event) => name.onChange(event.target.value)}
          onBlur={name.flush}
        />
        <Select label="Action" value={binding.action.type} choices={ACTIONS} onChange={chooseAction} />
        <ShortcutRecorder
          label={`Keys for ${binding.name}`}
          allowChords
          value={binding.keys || null}
          onChange={(keys) => saveBindings(withBinding(binding.id, (b) => ({ ...b, keys: keys ?? '' })))}
        />
        <Toggle
          label={`Enable ${binding.name}`}
          checked={binding.enabled}
          onChange={(enabled) => saveBindings(withBinding(binding.id, (b) => ({ ...b, enabled })))}
        />
        <button
          type="button"
          className="ghost-button small danger"
          aria-label={`Delete ${binding.name}`}
          onClick={() => saveBindings(useSettings.getState().settings.shortcuts.filter((b) => b.id !== binding.id))}
        >
          Delete
        </button>
      </div>
      {binding.action.type === 'instruction' && (
        <textarea
          className="text-area"
          rows={2}
          aria-label="Instruction"
          placeholder="What should Orvo do? e.g. Summarise what's on my clipboard."
          value={text.value}
          onChange={(event) => text.onChange(event.target.value)}
          onBlur={text.flush}
        />
      )}
      {conflict && <p className="field-note tone-text-warning">Another shortcut uses the same keys. Only one of them will run.</p>}
    </div>
  );
}

export function ShortcutSettingsPanel() {
  const shortcuts = useSettings((s) => s.settings.shortcuts);
  const summon = useSettings((s) => s.settings.summonShortcut);
  const stop = useSettings((s) => s.settings.controlStopShortcut);
  const add = () =>
    saveBindings([
      ...useSettings.getState().settings.shortcuts,
      { id: uuidv4(), name: 'New shortcut', keys: '', enabled: true, action: { type: 'instruction', text: '' } },
    ]);
  return (
    <Panel id="shortcuts" title="Shortcuts" description="Keys that work anywhere on this PC.">
      <Row label="Talk to Orvo" description="Brings Orvo up, ready to listen.">
        <ShortcutRecorder label="Talk to Orvo" value={summon} onChange={(summonShortcut) => saveSettingsPatch({ summonShortcut })} />
      </Row>
      <Row label="Stop computer control" description="Takes the mouse and keyboard back at once.">
        <ShortcutRecorder label="Stop computer control" value={stop} onChange={(controlStopShortcut) => saveSettingsPatch({ controlStopShortcut })} />
      </Row>
      <h3 className="settings-subtitle">Your shortcuts</h3>
      <p className="settings-explainer">
        Any key or combination works, even a single letter. Plain keys like A + I fire when you press them together, or when you
        hold the first one and then add the other. Quick typing that just overlaps them (like “mail”) still types normally.
        Anything typed by Orvo itself never triggers a shortcut.
      </p>
      <div className="binding-list">
        {shortcuts.map((binding) => (
          <BindingRow key={binding.id} binding={binding} conflict={inConflict(binding, shortcuts)} />
        ))}
      </div>
      <button type="button" className="pill-button" onClick={add}>
        Add shortcut
      </button>
    </Panel>
  );
}
