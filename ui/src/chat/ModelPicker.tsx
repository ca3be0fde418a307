// The composer's model choice, shared by every composer of the window and the voice turn.
import { useRef, useState } from 'react';
import { ConfirmDialog } from '../app/Dialog';
import { useComposer, type ComposerModel } from './composer';
import { useSettings } from '../stores/settings';
import { modelLabel } from './format';
import { useDismiss } from './PopupMenu';

const MODELS: { value: ComposerModel; label: string; hint: string }[] = [
  { value: null, label: 'Default', hint: 'The model chosen in Settings' },
  { value: 'sonnet', label: 'Sonnet', hint: 'Fast and smart for everyday tasks' },
  { value: 'opus', label: 'Opus', hint: 'Most capable, for complex work' },
  { value: 'fable', label: 'Fable', hint: 'Deepest reasoning, costs the most' },
];

export function ModelPicker() {
  const model = useComposer((s) => s.model);
  const settingsModel = useSettings((s) => s.settings.claude.model);
  const [open, setOpen] = useState(false);
  const [confirmFable, setConfirmFable] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useDismiss(open, box, () => setOpen(false));
  const current = MODELS.find((m) => m.value === model) ?? MODELS[0];

  const choose = (value: ComposerModel) => {
    setOpen(false);
    if (value === 'fable' && model !== 'fable') {
      setConfirmFable(true);
      return;
    }
    useComposer.getState().setModel(value);
  };

  return (
    <div className="menu-anchor model-picker" ref={box}>
      <button type="button" className="model-button" aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen(!open)}>
        {current.label}
      </button>
      {open && (
        <div className="menu model-menu" role="menu">
          {MODELS.map((m) => (
            <button
              key={m.label}
              type="button"
              role="menuitemradio"
              aria-checked={m.value === model}
              className="menu-item model-item"
              onClick={() => choose(m.value)}
            >
              <span className="model-name">
                {m.label}
                {m.value === null && modelLabel(settingsModel) && <span className="model-side">{modelLabel(settingsModel)}</span>}
              </span>
              <span className="model-hint">{m.hint}</span>
            </button>
          ))}
        </div>
      )}
      {confirmFable && (
        <ConfirmDialog
          title="Use Fable for the next messages?"
          description="Depending on your plan, Fable can bill usage credits instead of your included limits — and Claude Code won't ask first in this mode. Use it for genuinely hard tasks."
          confirmLabel="Use Fable"
          onConfirm={() => {
            setConfirmFable(false);
            useComposer.getState().setModel('fable');
          }}
          onCancel={() => setConfirmFable(false)}
        />
      )}
    </div>
  );
}
