// One project: its header (mark, name, status, folder, chat, more) and its five tabs. Leaving the page
// or switching to another project sends a waiting debounced save at once.
import { Component, lazy, Suspense, useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { ConfirmDialog } from '../app/Dialog';
import { PopupMenu } from '../chat/PopupMenu';
import { errorMessage, invoke } from '../ipc';
import { folderLabel } from '../lib/format';
import { pickFolder } from '../shell';
import { useChat } from '../chat/store';
import { useRouter } from '../stores/router';
import { toast } from '../stores/toasts';
import { ActionsTab } from './ActionsTab';
import { NotesTab } from './NotesTab';
import { OverviewTab } from './OverviewTab';
import { ProjectEditorDialog } from './ProjectEditorDialog';
import { NAME_MAX, openTaskCount, PROJECT_TABS, tabOf, TRADING_LAB, type Project, type ProjectStatus, type ProjectTab } from './projectModel';
import { ProjectMark } from './ProjectsPage';
import { chatAboutProject } from './runChat';
import { TasksTab } from './TasksTab';
import { ToolsTab } from './ToolsTab';
import { useProjects } from './useProjects';

import './projects.css';

const STATUS_LABELS: Record<ProjectStatus, string> = { active: 'Active', paused: 'Paused', done: 'Done' };

function NameField({ project }: { project: Project }) {
  const [value, setValue] = useState(project.name);
  useEffect(() => setValue(project.name), [project.name]);
  const save = () => {
    const trimmed = value.trim();
    if (trimmed && trimmed !== project.name) useProjects.getState().update(project.id, (p) => ({ ...p, name: trimmed }));
    else setValue(project.name);
  };
  return (
    <input
      className="project-name-input"
      aria-label="Project name"
      value={value}
      maxLength={NAME_MAX}
      onChange={(e) => setValue(e.target.value)}
      onBlur={save}
      onKeyDown={(e) => {
        if (e.key === 'Enter') e.currentTarget.blur();
        else if (e.key === 'Escape') {
          setValue(project.name);
          // Restore first, then leave the field without saving.
          requestAnimationFrame(() => (e.target as HTMLInputElement).blur());
        }
      }}
    />
  );
}

async function chooseProjectFolder(project: Project): Promise<void> {
  try {
    const chosen = await pickFolder(`Folder for ${project.name}`, project.folder);
    if (chosen) useProjects.getState().update(project.id, (p) => ({ ...p, folder: chosen }));
  } catch (failure) {
    toast.error("Couldn't open the folder picker", { description: errorMessage(failure) });
  }
}

function Header({ project }: { project: Project }) {
  const [editing, setEditing] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const update = useProjects.getState().update;
  const remove = async () => {
    try {
      await useProjects.getState().remove(project.id);
      setDeleting(false);
      useRouter.getState().go({ name: 'projects' });
      toast.success(`Deleted “${project.name}”`);
    } catch (failure) {
      toast.error("Couldn't delete project", { description: errorMessage(failure) });
    }
  };
  return (
    <div className="project-header">
      <button className="project-mark-button" aria-label="Edit project" onClick={() => setEditing(true)}>
        <ProjectMark project={project} size="large" />
      </button>
      <div className="project-header-main">
        <NameField project={project} />
        <div className="project-header-row">
          <PopupMenu
            label="Status"
            button={STATUS_LABELS[project.status] ?? 'Active'}
            buttonClassName={`chip status-chip status-${project.status}`}
            align="left"
            entries={(Object.keys(STATUS_LABELS) as ProjectStatus[]).map((s) => ({
              label: STATUS_LABELS[s],
              onSelect: () => update(project.id, (p) => ({ ...p, status: s })),
            }))}
          />
          {project.folder ? (
            <PopupMenu
              label={`Folder ${folderLabel(project.folder)}`}
              button={folderLabel(project.folder)}
              buttonClassName="chip folder-chip"
              align="left"
              entries={[
                {
                  label: 'Open in the file manager',
                  onSelect: () =>
                    void invoke('system_open', { target: project.folder! }).catch((failure: unknown) =>
                      toast.error("Couldn't open the folder", { description: errorMessage(failure) }),
                    ),
                },
                { label: 'Change folder…', onSelect: () => void chooseProjectFolder(project) },
                { label: 'Unlink folder', onSelect: () => update(project.id, (p) => ({ ...p, folder: null })) },
              ]}
            />
          ) : (
            <button className="chip" onClick={() => void chooseProjectFolder(project)}>
              Link a folder
            </button>
          )}
        </div>
      </div>
      <button className="primary-button" onClick={() => chatAboutProject(project.id)}>
        Chat about this project
      </button>
      <PopupMenu
        label="More"
        button="⋯"
        entries={[
          { label: 'Edit project…', onSelect: () => setEditing(true) },
          { label: 'Delete project…', danger: true, onSelect: () => setDeleting(true) },
        ]}
      />
      {editing && <ProjectEditorDialog project={project} onClose={() => setEditing(false)} />}
      {deleting && (
        <ConfirmDialog
          title={`Delete “${project.name}”?`}
          description="Its notes, tasks, memory and quick actions are removed. Conversations stay in your history. This can't be undone."
          confirmLabel="Delete project"
          danger
          onConfirm={() => void remove()}
          onCancel={() => setDeleting(false)}
        />
      )}
    </div>
  );
}

function Tabs({ project, tab }: { project: Project; tab: ProjectTab }) {
  const refs = useRef<(HTMLButtonElement | null)[]>([]);
  const choose = (id: ProjectTab) => useRouter.getState().replace({ name: 'project', projectId: project.id, tab: id });
  const onKey = (event: KeyboardEvent, index: number) => {
    const n = PROJECT_TABS.length;
    const next =
      event.key === 'ArrowRight' ? (index + 1) % n : event.key === 'ArrowLeft' ? (index - 1 + n) % n : event.key === 'Home' ? 0 : event.key === 'End' ? n - 1 : -1;
    if (next < 0) return;
    event.preventDefault();
    choose(PROJECT_TABS[next].id);
    refs.current[next]?.focus();
  };
  const open = openTaskCount(project);
  return (
    <div className="project-tabs" role="tablist" aria-label="Project sections">
      {PROJECT_TABS.map((t, i) => (
        <button
          key={t.id}
          ref={(el) => {
            refs.current[i] = el;
          }}
          role="tab"
          aria-selected={t.id === tab}
          tabIndex={t.id === tab ? 0 : -1}
          className="project-tab"
          onClick={() => choose(t.id)}
          onKeyDown={(e) => onKey(e, i)}
        >
          {t.label}
          {t.id === 'tasks' && open > 0 && <span className="tab-count">{open}</span>}
        </button>
      ))}
    </div>
  );
}

interface BoundaryProps {
  onRetry: () => void;
  children: ReactNode;
}

/** Catches a lab workspace that fails to load or to render, and offers to load it anew. */
class WorkspaceBoundary extends Component<BoundaryProps, { failure: unknown }> {
  state: { failure: unknown } = { failure: null };

  static getDerivedStateFromError(failure: unknown) {
    return { failure: failure ?? new Error('Unknown failure') };
  }

  componentDidCatch(failure: unknown) {
    console.error('[lab] the Trading workspace failed:', failure);
  }

  render() {
    if (this.state.failure === null) return this.props.children;
    return (
      <div className="empty-state">
        <h2>The Trading workspace couldn't be displayed</h2>
        <p>{errorMessage(this.state.failure)}</p>
        <button className="ghost-button" onClick={this.props.onRetry}>
          Try again
        </button>
      </div>
    );
  }
}

// The lab is its own chunk, loaded when a lab project is first opened; "Try again" asks for it anew.
function loadWorkspace() {
  return lazy(() => import('../lab/TradingWorkspace').then((m) => ({ default: m.TradingWorkspace })));
}

function LabProject({ project, tab, focus }: { project: Project; tab?: string; focus?: string }) {
  const [attempt, setAttempt] = useState(0);
  const Workspace = useMemo(() => {
    void attempt;
    return loadWorkspace();
  }, [attempt]);
  return (
    <WorkspaceBoundary key={attempt} onRetry={() => setAttempt((n) => n + 1)}>
      <Suspense
        fallback={
          <div className="empty-state">
            <div className="spinner" aria-label="Loading" />
          </div>
        }
      >
        <Workspace project={project} tab={tab} focus={focus} />
      </Suspense>
    </WorkspaceBoundary>
  );
}

export function ProjectPage({ projectId, tab: routeTab, focus }: { projectId: string; tab?: string; focus?: string }) {
  const project = useProjects((s) => s.projects.find((p) => p.id === projectId));
  const status = useProjects((s) => s.status);
  const error = useProjects((s) => s.error);
  const tab = tabOf(routeTab);

  useEffect(() => {
    void useProjects.getState().load();
    if (!useChat.getState().loaded) void useChat.getState().loadList().catch(() => {});
    // The page outlives its route by a cross-fade; the waiting save goes as soon as the route moves on.
    const offRoute = useRouter.subscribe((state) => {
      const route = state.route;
      if (route.name !== 'project' || route.projectId !== projectId) useProjects.getState().flush(projectId);
    });
    return () => {
      offRoute();
      useProjects.getState().flush(projectId);
    };
  }, [projectId]);

  if (!project) {
    if (status === 'idle' || status === 'loading') {
      return (
        <div className="empty-state">
          <div className="spinner" aria-label="Loading" />
        </div>
      );
    }
    return (
      <div className="empty-state">
        <h2>{status === 'error' ? "Couldn't load this project" : 'Project not found'}</h2>
        <p>{status === 'error' ? error : 'It may have been deleted.'}</p>
        <button className="pill-button" onClick={() => useRouter.getState().go({ name: 'projects' })}>
          All projects
        </button>
      </div>
    );
  }

  if (project.kind === TRADING_LAB) return <LabProject project={project} tab={routeTab} focus={focus} />;

  return (
    <div className="section-page project-page" data-project-id={project.id}>
      <Header project={project} />
      <Tabs project={project} tab={tab} />
      <div className="project-tab-body" role="tabpanel" key={project.id}>
        {tab === 'overview' && <OverviewTab project={project} />}
        {tab === 'notes' && <NotesTab project={project} />}
        {tab === 'tasks' && <TasksTab project={project} />}
        {tab === 'actions' && <ActionsTab project={project} />}
        {tab === 'tools' && <ToolsTab project={project} />}
      </div>
    </div>
  );
}
