// Creating a project, or editing its name, mark, colour, description and folder.
import { useState } from 'react';
import { Modal } from '../app/Dialog';
import { errorMessage } from '../ipc';
import { folderLabel } from '../lib/format';
import { pickFolder } from '../shell';
import { toast } from '../stores/toasts';
import { NAME_MAX, PALETTE, inPalette, typedMark, type Project } from './projectModel';
import { useProjects } from './useProjects';
import { useSave } from '../lib/typing';

interface Props {
  project?: Project;
  onClose: () => void;
  onCreated?: (project: Project) => void;
}

export function ProjectEditorDialog({ project, onClose, onCreated }: Props) {
  const [name, setName] = useState(project?.name ?? '');
  const [mark, setMark] = useState(project?.glyph ?? '');
  const [color, setColor] = useState(project?.color ?? PALETTE[0]);
  const [description, setDescription] = useState(project?.description ?? '');
  const [folder, setFolder] = useState<string | null>(project?.folder ?? null);
  const [nameError, setNameError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);

  const chooseFolder = async () => {
    try {
      const chosen = await pickFolder('Choose the project folder', folder);
      if (chosen) setFolder(chosen);
    } catch (failure) {
      toast.error("Couldn't open the folder picker", { description: errorMessage(failure) });
    }
  };

  const save = async () => {
    const trimmed = name.trim();
    if (!trimmed) {
      setNameError('Give your project a name.');
      return;
    }
    if (project) {
      useProjects.getState().update(project.id, (p) => ({
        ...p,
        name: trimmed,
        glyph: mark,
        color,
        description: description.trim(),
        folder,
      }));
      onClose();
      return;
    }
    setSaving(true);
    try {
      const created = await useProjects.getState().create({
        name: trimmed,
        glyph: mark === '' ? null : mark,
        color,
        description: description.trim() === '' ? null : description.trim(),
        folder,
      });
      onClose();
      onCreated?.(created);
    } catch (failure) {
      toast.error("Couldn't create project", { description: errorMessage(failure) });
    } finally {
      setSaving(false);
    }
  };
  const saveButton = useSave(save).button;

  return (
    <Modal
      title={project ? 'Edit project' : 'New project'}
      onClose={onClose}
      locked={saving}
      footer={
        <>
          <button className="ghost-button" disabled={saving} onClick={onClose}>
            Cancel
          </button>
          <button className="primary-button" disabled={saving} {...saveButton}>
            {project ? 'Save' : 'Create project'}
          </button>
        </>
      }
    >
      {!project && <p className="modal-text">A home for one thing you're working on. Orvo uses its notes and memory as context.</p>}
      <label className="field-label block">
        Name
        <input
          className="text-input"
          value={name}
          maxLength={NAME_MAX}
          onChange={(e) => {
            setName(e.target.value);
            setNameError(null);
          }}
          onKeyDown={(e) => {
            if (e.key === 'Enter') void save();
          }}
        />
      </label>
      {nameError && <div className="field-note tone-text-danger">{nameError}</div>}
      <label className="field-label block">
        Mark
        <input className="text-input" placeholder="Emoji or letters" value={mark} onChange={(e) => setMark(typedMark(e.target.value))} />
      </label>
      <div className="field-label block">
        Colour
        <div className="palette" role="radiogroup" aria-label="Colour">
          {PALETTE.map((entry) => (
            <button
              key={entry}
              type="button"
              role="radio"
              aria-checked={inPalette(color, entry)}
              aria-label={entry}
              className="palette-swatch"
              style={{ background: entry }}
              onClick={() => setColor(entry)}
            />
          ))}
        </div>
      </div>
      <label className="field-label block">
        Description
        <textarea className="text-area" rows={3} value={description} onChange={(e) => setDescription(e.target.value)} />
      </label>
      <div className="field-label block">
        Folder
        {folder ? (
          <div className="input-row">
            <span className="mono" title={folder}>
              {folderLabel(folder)}
            </span>
            <button className="ghost-button" onClick={() => void chooseFolder()}>
              Change
            </button>
            <button className="ghost-button" onClick={() => setFolder(null)}>
              Remove folder
            </button>
          </div>
        ) : (
          <div className="input-row">
            <button className="ghost-button" onClick={() => void chooseFolder()}>
              Choose folder…
            </button>
          </div>
        )}
      </div>
    </Modal>
  );
}
