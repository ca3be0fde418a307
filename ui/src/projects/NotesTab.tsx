// The project's notes (Markdown, written or previewed) and its memory items.
import { useState } from 'react';
import { Markdown } from '../chat/Markdown';
import { formatAgo } from '../lib/format';
import { useClock } from '../lib/clock';
import { AutoGrowText } from './AutoGrowText';
import { openNotesLink } from './openTarget';
import { newId, nowStamp, type Project } from './projectModel';
import { PROJECT_TIMING, useProjects, type SaveState } from './useProjects';

function saveText(state: SaveState | undefined): string {
  if (state === 'pending' || state === 'saving') return 'Saving…';
  if (state === 'saved') return 'Saved';
  if (state === 'error') return 'Not saved';
  return '';
}

function Notes({ project }: { project: Project }) {
  const [mode, setMode] = useState<'write' | 'preview'>(() => (project.notes.trim() ? 'preview' : 'write'));
  const saveState = useProjects((s) => s.saveState[project.id]);
  const update = useProjects.getState().update;
  return (
    <section className="project-section">
      <div className="section-head">
        <h3>Notes</h3>
        <span className="save-state" aria-live="polite">
          {saveText(saveState)}
        </span>
        <span className="chat-header-space" />
        <div className="segmented" role="radiogroup" aria-label="Notes view">
          {(['write', 'preview'] as const).map((m) => (
            <button key={m} role="radio" aria-checked={mode === m} className="segment" onClick={() => setMode(m)}>
              {m === 'write' ? 'Write' : 'Preview'}
            </button>
          ))}
        </div>
      </div>
      {mode === 'write' ? (
        <AutoGrowText
          minRows={12}
          maxRows={60}
          aria-label="Notes"
          className="notes-editor"
          autoFocus={project.notes === ''}
          value={project.notes}
          onChange={(e) => {
            const notes = e.target.value;
            update(project.id, (p) => ({ ...p, notes }), { debounceMs: PROJECT_TIMING.typingDebounceMs });
          }}
        />
      ) : project.notes.trim() ? (
        <div className="notes-preview" onDoubleClick={() => setMode('write')}>
          <Markdown text={project.notes} onLink={openNotesLink} />
        </div>
      ) : (
        <div className="section-empty">
          <p>Nothing written yet.</p>
          <button className="pill-button" onClick={() => setMode('write')}>
            Start writing
          </button>
        </div>
      )}
    </section>
  );
}

function Memory({ project }: { project: Project }) {
  const [text, setText] = useState('');
  const now = useClock(60_000);
  const update = useProjects.getState().update;
  const items = [...project.memory].sort((a, b) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0));
  return (
    <section className="project-section">
      <h3>Memory</h3>
      <p className="section-note">Short facts Orvo should always keep in mind for this project. Items marked Orvo were saved by Orvo during a chat.</p>
      <input
        className="text-input"
        aria-label="New memory item"
        placeholder="Add something Orvo should remember…"
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key !== 'Enter') return;
          const trimmed = text.trim();
          if (!trimmed) return;
          const item = { id: newId(), text: trimmed, source: 'user' as const, createdAt: nowStamp() };
          update(project.id, (p) => ({ ...p, memory: [...p.memory, item] }));
          setText('');
        }}
      />
      {items.length === 0 ? (
        <p className="section-empty">No memory yet.</p>
      ) : (
        <ul className="memory-list">
          {items.map((m) => (
            <li key={m.id} className="memory-item">
              <span className="badge">{m.source === 'mivor' ? 'Orvo' : 'You'}</span>
              <span className="memory-text">{m.text}</span>
              <span className="memory-when">{formatAgo(m.createdAt, now)}</span>
              <button
                className="link-button"
                onClick={() => update(project.id, (p) => ({ ...p, memory: p.memory.filter((x) => x.id !== m.id) }))}
              >
                Forget this
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

export function NotesTab({ project }: { project: Project }) {
  return (
    <div className="project-notes">
      <p className="section-note">
        Notes and memory are given to Claude as context whenever you chat inside this project — keep anything Orvo should know here.
      </p>
      <Notes project={project} />
      <Memory project={project} />
    </div>
  );
}
