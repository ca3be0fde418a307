// One-click actions of a project: ask Orvo, open a site, a folder or an app. One runs at a time.
import { useState } from 'react';
import { PopupMenu } from '../chat/PopupMenu';
import { errorMessage, invoke } from '../ipc';
import { COMING_LATER, isBuilt } from '../lib/comingLater';
import { useChat } from '../chat/store';
import { toast } from '../stores/toasts';
import { actionSecondLine, newId, QUICK_ACTION_KINDS, remainingSuggestions, type Project, type QuickAction } from './projectModel';
import { QuickActionEditor } from './QuickActionEditor';
import { useProjects } from './useProjects';

async function runAction(project: Project, action: QuickAction): Promise<void> {
  switch (action.kind) {
    case 'askMivor':
      await useChat.getState().send({ text: action.value, projectId: project.id, navigate: true });
      return;
    case 'openUrl':
    case 'openFolder':
      await invoke('system_open', { target: action.value });
      return;
    case 'openApp': {
      const name = await invoke('system_open_app', { name: action.value });
      toast.show(`Opening ${name || action.value}`);
      return;
    }
  }
}

export function ActionsTab({ project }: { project: Project }) {
  const [running, setRunning] = useState<string | null>(null);
  const [editing, setEditing] = useState<QuickAction | 'new' | null>(null);
  const update = useProjects.getState().update;
  const suggestions = remainingSuggestions(project);

  const run = async (action: QuickAction) => {
    if (running) return;
    setRunning(action.id);
    try {
      await runAction(project, action);
    } catch (failure) {
      // A chat message that could not be sent has been reported by the send itself.
      if (action.kind !== 'askMivor') toast.error(`Couldn't run “${action.label}”`, { description: errorMessage(failure) });
    } finally {
      setRunning(null);
    }
  };

  const save = (action: QuickAction) =>
    update(project.id, (p) => ({
      ...p,
      quickActions: p.quickActions.some((a) => a.id === action.id)
        ? p.quickActions.map((a) => (a.id === action.id ? action : a))
        : [...p.quickActions, action],
    }));

  return (
    <div className="project-actions">
      {project.quickActions.length === 0 ? (
        <div className="section-empty">
          <h3>One-click actions for this project</h3>
          <p>Ask Orvo a recurring question, open the repo, the folder or the app you always need here.</p>
          <button className="primary-button" onClick={() => setEditing('new')}>
            Add quick action
          </button>
        </div>
      ) : (
        <>
          <div className="action-grid">
            {project.quickActions.map((a) => {
              const coming = a.kind === 'openApp' && !isBuilt('system_open_app');
              return (
                <div key={a.id} className="action-card">
                  <button className="action-run" disabled={running !== null || coming} aria-busy={running === a.id} onClick={() => void run(a)}>
                    <span className="action-kind">{QUICK_ACTION_KINDS.find((k) => k.kind === a.kind)?.verb}</span>
                    <span className="action-label">{a.label}</span>
                    <span className="action-line">{coming ? `Launching apps: ${COMING_LATER}` : actionSecondLine(a)}</span>
                  </button>
                  <PopupMenu
                    label={`More for ${a.label}`}
                    button="⋯"
                    entries={[
                      { label: 'Edit…', onSelect: () => setEditing(a) },
                      {
                        label: 'Remove',
                        danger: true,
                        onSelect: () => update(project.id, (p) => ({ ...p, quickActions: p.quickActions.filter((x) => x.id !== a.id) })),
                      },
                    ]}
                  />
                </div>
              );
            })}
          </div>
          <button className="ghost-button" onClick={() => setEditing('new')}>
            Add action
          </button>
        </>
      )}
      {suggestions.length > 0 && (
        <section className="project-section">
          <h3>Suggestions</h3>
          <div className="suggestions">
            {suggestions.map((s) => (
              <button key={s.label} className="chip" onClick={() => save({ id: newId(), ...s })}>
                {s.label}
              </button>
            ))}
          </div>
        </section>
      )}
      {editing && (
        <QuickActionEditor
          action={editing === 'new' ? undefined : editing}
          projectFolder={project.folder}
          onSave={save}
          onClose={() => setEditing(null)}
        />
      )}
    </div>
  );
}
