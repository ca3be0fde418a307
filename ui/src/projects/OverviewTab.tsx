// The project at a glance: description, counters, recent conversations and links.
import { useState } from 'react';
import { formatAgo, hostLabel, normalizeUrl } from '../lib/format';
import { useClock } from '../lib/clock';
import { useChat } from '../chat/store';
import { useRouter } from '../stores/router';
import { AutoGrowText } from './AutoGrowText';
import { openLink } from './openTarget';
import { newId, openTaskCount, wordCount, type Project, type ProjectTab } from './projectModel';
import { chatAboutProject } from './runChat';
import { PROJECT_TIMING, useProjects } from './useProjects';
import { useSave } from '../lib/typing';

const RECENT_CHATS = 5;
const gb = new Intl.NumberFormat('en-GB');

function Counter(props: { value: number; one: string; many: string; note?: string; onClick?: () => void }) {
  const body = (
    <>
      <span className="counter-value">{gb.format(props.value)}</span>
      <span className="counter-label">{props.value === 1 ? props.one : props.many}</span>
      {props.note && <span className="counter-note">{props.note}</span>}
    </>
  );
  return props.onClick ? (
    <button className="counter" onClick={props.onClick}>
      {body}
    </button>
  ) : (
    <div className="counter">{body}</div>
  );
}

function Links({ project }: { project: Project }) {
  const [url, setUrl] = useState('');
  const [label, setLabel] = useState('');
  const [invalid, setInvalid] = useState(false);
  const update = useProjects.getState().update;
  const add = () => {
    const normal = normalizeUrl(url);
    if (!normal) {
      setInvalid(true);
      return;
    }
    const link = { id: newId(), url: normal, label: label.trim() || hostLabel(normal) };
    update(project.id, (p) => ({ ...p, links: [...p.links, link] }));
    setUrl('');
    setLabel('');
  };
  const adding = useSave(add);
  return (
    <section className="project-section">
      <h3>Links</h3>
      <p className="section-note">Docs, boards, repositories — one click away.</p>
      <ul className="link-list">
        {project.links.map((link) => (
          <li key={link.id} className="link-row">
            <button className="link-open" onClick={() => openLink(link.url)}>
              <span className="link-label">{link.label}</span>
              <span className="link-host">{hostLabel(link.url)}</span>
            </button>
            <button
              className="icon-button"
              aria-label={`Remove ${link.label}`}
              onClick={() => update(project.id, (p) => ({ ...p, links: p.links.filter((l) => l.id !== link.id) }))}
            >
              ×
            </button>
          </li>
        ))}
      </ul>
      <form
        className="input-row link-form"
        onSubmit={(e) => {
          e.preventDefault();
          void adding.run();
        }}
      >
        <input
          className="text-input"
          aria-label="Link address"
          placeholder="https://"
          value={url}
          onChange={(e) => {
            setUrl(e.target.value);
            setInvalid(false);
          }}
        />
        <input className="text-input" aria-label="Link label" placeholder="Label (optional)" value={label} onChange={(e) => setLabel(e.target.value)} />
        <button className="ghost-button" type="submit" disabled={url.trim() === ''}>
          Add
        </button>
      </form>
      {invalid && <div className="field-note tone-text-danger">That doesn't look like a link.</div>}
    </section>
  );
}

export function OverviewTab({ project }: { project: Project }) {
  const conversations = useChat((s) => s.conversations);
  const now = useClock(60_000);
  const update = useProjects.getState().update;
  const goTab = (tab: ProjectTab) => useRouter.getState().replace({ name: 'project', projectId: project.id, tab });
  const chats = conversations
    .filter((c) => c.projectId === project.id)
    .sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0));
  const open = openTaskCount(project);

  return (
    <div className="project-overview">
      <AutoGrowText
        maxRows={10}
        aria-label="Description"
        placeholder="What is this project about?"
        value={project.description ?? ''}
        onChange={(e) => {
          const description = e.target.value;
          update(project.id, (p) => ({ ...p, description }), { debounceMs: PROJECT_TIMING.typingDebounceMs });
        }}
      />
      <div className="counters">
        <Counter value={open} one="Open task" many="Open tasks" note={`${gb.format(project.tasks.length)} total`} onClick={() => goTab('tasks')} />
        <Counter value={project.memory.length} one="Memory item" many="Memory items" onClick={() => goTab('notes')} />
        <Counter value={wordCount(project.notes)} one="Word of notes" many="Words of notes" onClick={() => goTab('notes')} />
        <Counter value={chats.length} one="Conversation" many="Conversations" />
      </div>
      <section className="project-section">
        <div className="section-head">
          <h3>Recent conversations</h3>
          {chats.length > 0 && (
            <button className="ghost-button" onClick={() => chatAboutProject(project.id)}>
              New chat
            </button>
          )}
        </div>
        {chats.length === 0 ? (
          <div className="section-empty">
            <p>No conversations yet. Chats started here get this project's notes, memory and folder as context.</p>
            <button className="pill-button" onClick={() => chatAboutProject(project.id)}>
              Start a chat
            </button>
          </div>
        ) : (
          <ul className="recent-chats">
            {chats.slice(0, RECENT_CHATS).map((c) => (
              <li key={c.id}>
                <button className="recent-chat" onClick={() => useRouter.getState().go({ name: 'chat', conversationId: c.id })}>
                  <span className="recent-title">{c.title || 'Untitled chat'}</span>
                  <span className="recent-preview">{c.preview}</span>
                  <span className="recent-when">{formatAgo(c.updatedAt, now)}</span>
                </button>
              </li>
            ))}
          </ul>
        )}
      </section>
      <Links project={project} />
    </div>
  );
}
