// What the assistant can do inside a project today, and what is planned.
import { folderLabel } from '../lib/format';
import type { Project } from './projectModel';
import { chatAboutProject } from './runChat';

const PLANNED = [
  ['Project agent', 'Works through your open tasks in the project folder, one step at a time, and asks before anything risky.'],
  ['Weekly digest', "A short Friday summary of what moved: finished tasks, new notes and decisions, and what's next."],
  ['Research assistant', 'Collects sources on a question and files a cited summary into the project notes.'],
  ['Project routines', 'Automations scoped to a project — for example a morning check of the repository or inbox for this client.'],
];

export function ToolsTab({ project }: { project: Project }) {
  return (
    <div className="project-tools">
      <section className="project-section tools-now">
        <h3>Works today: project chats</h3>
        <p>
          Claude gets this project's notes, memory and tasks as context
          {project.folder
            ? ` and works inside ${folderLabel(project.folder)} with your permission.`
            : '. Link a folder and it can work with the files there too, with your permission.'}
        </p>
        <button className="primary-button" onClick={() => chatAboutProject(project.id)}>
          Start a project chat
        </button>
      </section>
      <section className="project-section">
        <h3>Coming next</h3>
        <p className="section-note">Project tools we're building. They aren't available yet.</p>
        <div className="planned-grid">
          {PLANNED.map(([title, text]) => (
            <div key={title} className="planned-card">
              <span className="badge">Planned</span>
              <div className="planned-title">{title}</div>
              <p>{text}</p>
            </div>
          ))}
        </div>
      </section>
    </div>
  );
}
