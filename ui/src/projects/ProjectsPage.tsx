// All projects as cards, active ones first and the most recently active first within each status.
import { useEffect, useMemo, useState } from 'react';
import { formatAgo } from '../lib/format';
import { useClock } from '../lib/clock';
import { useChat } from '../chat/store';
import { useAppInfo } from '../settings/panelHelpers';
import { useRouter } from '../stores/router';
import { ProjectEditorDialog } from './ProjectEditorDialog';
import { MarkGlyph } from './MarkGlyph';
import { colorRgb, lastActivity, openTaskCount, sortProjects, TRADING_LAB, type Project } from './projectModel';
import { useProjects } from './useProjects';

import './projects.css';

export function ProjectMark({ project, size = 'normal' }: { project: Project; size?: 'normal' | 'large' }) {
  return (
    <span className={`project-mark ${size}`} style={{ ['--project-rgb' as string]: colorRgb(project.color) }}>
      <MarkGlyph project={project} />
    </span>
  );
}

function openTasksText(n: number): string {
  if (n === 0) return 'No open tasks';
  return n === 1 ? '1 open task' : `${n} open tasks`;
}

export function ProjectsPage() {
  const projects = useProjects((s) => s.projects);
  const status = useProjects((s) => s.status);
  const error = useProjects((s) => s.error);
  const conversations = useChat((s) => s.conversations);
  const [creating, setCreating] = useState(false);
  const now = useClock(60_000);
  const { info } = useAppInfo();
  const labPending = info?.tradingProjectNextStart === true && !projects.some((p) => p.kind === TRADING_LAB);

  useEffect(() => {
    void useProjects.getState().load();
  }, []);

  const ordered = useMemo(() => sortProjects(projects, conversations), [projects, conversations]);
  const open = (p: Project) => useRouter.getState().go({ name: 'project', projectId: p.id });

  let body;
  if (status === 'idle' || (status === 'loading' && projects.length === 0)) {
    body = (
      <div className="project-grid" aria-busy="true">
        {[0, 1, 2].map((i) => (
          <div key={i} className="project-card skeleton" />
        ))}
      </div>
    );
  } else if (status === 'error' && projects.length === 0) {
    body = (
      <div className="empty-state">
        <h2>Couldn't load your projects</h2>
        <p>{error || 'Something went wrong.'}</p>
        <button className="pill-button" onClick={() => void useProjects.getState().load(true)}>
          Try again
        </button>
      </div>
    );
  } else if (projects.length === 0) {
    body = (
      <div className="empty-state">
        <h2>No projects yet</h2>
        <p>
          Create a project for anything you're working on. Its notes, tasks and memory travel with you into chats, so Orvo always has the
          context.
        </p>
        <button className="primary-button" onClick={() => setCreating(true)}>
          Create your first project
        </button>
      </div>
    );
  } else {
    body = (
      <div className="project-grid">
        {ordered.map((p) => (
          <button key={p.id} className="project-card" data-project-id={p.id} onClick={() => open(p)}>
            <div className="project-card-head">
              <ProjectMark project={p} />
              {p.kind === TRADING_LAB && <span className="badge">Research lab</span>}
              {p.status === 'paused' && <span className="badge">Paused</span>}
              {p.status === 'done' && <span className="badge">Done</span>}
            </div>
            <div className="project-card-name">{p.name}</div>
            <div className="project-card-description">{p.description || 'No description'}</div>
            <div className="project-card-foot">
              <span>{openTasksText(openTaskCount(p))}</span>
              <span>{formatAgo(lastActivity(p, conversations), now)}</span>
            </div>
          </button>
        ))}
      </div>
    );
  }

  return (
    <div className="section-page projects-page">
      <div className="projects-header">
        <h1 className="page-title">Projects</h1>
        {projects.length > 0 && (
          <button className="primary-button" onClick={() => setCreating(true)}>
            New project
          </button>
        )}
      </div>
      {labPending && (
        <p className="projects-note" role="status">
          The Trading project for the research lab appears here the next time Orvo starts.
        </p>
      )}
      {body}
      {creating && <ProjectEditorDialog onClose={() => setCreating(false)} onCreated={open} />}
    </div>
  );
}
