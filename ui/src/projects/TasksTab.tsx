// The project's tasks: an add form, the open ones by priority and due date, the done ones newest first.
import { useEffect, useRef, useState } from 'react';
import { dueLabel } from '../lib/format';
import { doneTasksInOrder, newId, nowStamp, openTasksInOrder, type Project, type ProjectTask, type TaskPriority } from './projectModel';
import { useProjects } from './useProjects';
import { useSave } from '../lib/typing';

/** How long a task ticked in the open view stays there, so the tick can be seen (and undone). */
export const TICK_LINGER_MS = 850;

const PRIORITIES: { value: TaskPriority; label: string }[] = [
  { value: 'high', label: 'High priority' },
  { value: 'normal', label: 'Normal priority' },
  { value: 'low', label: 'Low priority' },
];

function TaskTitle({ task, onSave }: { task: ProjectTask; onSave: (title: string) => void }) {
  const [editing, setEditing] = useState(false);
  const [value, setValue] = useState(task.title);
  if (!editing) {
    return (
      <span
        className="task-title"
        onDoubleClick={() => {
          setValue(task.title);
          setEditing(true);
        }}
      >
        {task.title}
      </span>
    );
  }
  const finish = (save: boolean) => {
    const trimmed = value.trim();
    if (save && trimmed && trimmed !== task.title) onSave(trimmed);
    setEditing(false);
  };
  return (
    <input
      className="text-input task-title-input"
      aria-label="Task title"
      autoFocus
      value={value}
      onChange={(e) => setValue(e.target.value)}
      onBlur={() => finish(true)}
      onKeyDown={(e) => {
        if (e.key === 'Enter') finish(true);
        else if (e.key === 'Escape') finish(false);
      }}
    />
  );
}

function TaskRow(props: { projectId: string; task: ProjectTask; onTick: (done: boolean) => void }) {
  const { projectId, task, onTick } = props;
  const update = useProjects.getState().update;
  const change = (edit: (t: ProjectTask) => ProjectTask) =>
    update(projectId, (p) => ({ ...p, tasks: p.tasks.map((t) => (t.id === task.id ? edit(t) : t)) }));
  const due = task.due ? dueLabel(task.due) : null;
  return (
    <li className={`task-row${task.done ? ' done' : ''}`} data-task-id={task.id}>
      <input type="checkbox" aria-label={`Done: ${task.title}`} checked={task.done} onChange={(e) => onTick(e.target.checked)} />
      <TaskTitle task={task} onSave={(title) => change((t) => ({ ...t, title }))} />
      {!task.done && (
        <select
          className="select task-priority"
          aria-label="Priority"
          value={task.priority}
          onChange={(e) => change((t) => ({ ...t, priority: e.target.value as TaskPriority }))}
        >
          {PRIORITIES.map((p) => (
            <option key={p.value} value={p.value}>
              {p.label}
            </option>
          ))}
        </select>
      )}
      {(task.due || !task.done) && (
        <label className={`task-due${due?.overdue ? ' overdue' : ''}${due?.soon ? ' soon' : ''}`}>
          <span>{due?.label ?? ''}</span>
          <input
            type="date"
            aria-label="Due date"
            value={task.due ?? ''}
            onChange={(e) => change((t) => ({ ...t, due: e.target.value || null }))}
          />
        </label>
      )}
      <button
        className="icon-button"
        aria-label="Delete task"
        title="Delete task"
        onClick={() => update(projectId, (p) => ({ ...p, tasks: p.tasks.filter((t) => t.id !== task.id) }))}
      >
        ×
      </button>
    </li>
  );
}

export function TasksTab({ project }: { project: Project }) {
  const [title, setTitle] = useState('');
  const [priority, setPriority] = useState<TaskPriority>('normal');
  const [due, setDue] = useState('');
  const [view, setView] = useState<'open' | 'done'>('open');
  const [lingering, setLingering] = useState<Set<string>>(new Set());
  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());
  const update = useProjects.getState().update;

  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending.values()) clearTimeout(timer);
      pending.clear();
    };
  }, []);

  const add = () => {
    const trimmed = title.trim();
    if (!trimmed) return;
    const task: ProjectTask = { id: newId(), title: trimmed, done: false, priority, due: due || null, createdAt: nowStamp(), doneAt: null };
    update(project.id, (p) => ({ ...p, tasks: [...p.tasks, task] }));
    setTitle('');
    setPriority('normal');
    setDue('');
  };
  const adding = useSave(add);

  const tick = (task: ProjectTask, done: boolean) => {
    update(project.id, (p) => ({
      ...p,
      tasks: p.tasks.map((t) => (t.id === task.id ? { ...t, done, doneAt: done ? nowStamp() : null } : t)),
    }));
    const held = timers.current.get(task.id);
    if (held) clearTimeout(held);
    timers.current.delete(task.id);
    if (view === 'open' && done) {
      setLingering((s) => new Set(s).add(task.id));
      timers.current.set(
        task.id,
        setTimeout(() => {
          timers.current.delete(task.id);
          setLingering((s) => {
            const next = new Set(s);
            next.delete(task.id);
            return next;
          });
        }, TICK_LINGER_MS),
      );
    } else {
      setLingering((s) => {
        const next = new Set(s);
        next.delete(task.id);
        return next;
      });
    }
  };

  const openTasks = openTasksInOrder(project.tasks);
  const doneTasks = doneTasksInOrder(project.tasks);
  // Ticked tasks keep their place in the open view for a moment.
  const byId = new Map(project.tasks.map((t) => [t.id, t]));
  const shown =
    view === 'open'
      ? openTasksInOrder(project.tasks.map((t) => (lingering.has(t.id) ? { ...t, done: false } : t))).map((t) => byId.get(t.id)!)
      : doneTasks;

  return (
    <div className="project-tasks">
      <form
        className="task-form"
        onSubmit={(e) => {
          e.preventDefault();
          void adding.run();
        }}
      >
        <input className="text-input" aria-label="New task" placeholder="Add a task…" value={title} onChange={(e) => setTitle(e.target.value)} />
        <select className="select" aria-label="New task priority" value={priority} onChange={(e) => setPriority(e.target.value as TaskPriority)}>
          {PRIORITIES.map((p) => (
            <option key={p.value} value={p.value}>
              {p.label}
            </option>
          ))}
        </select>
        <input className="text-input" type="date" aria-label="New task due date" value={due} onChange={(e) => setDue(e.target.value)} />
        {due && (
          <button type="button" className="link-button" onClick={() => setDue('')}>
            Clear due date
          </button>
        )}
        <button className="primary-button" type="submit" disabled={title.trim() === ''}>
          Add
        </button>
      </form>
      <div className="segmented" role="radiogroup" aria-label="Tasks view">
        <button role="radio" aria-checked={view === 'open'} className="segment" onClick={() => setView('open')}>
          Open <span className="tab-count">{openTasks.length}</span>
        </button>
        <button role="radio" aria-checked={view === 'done'} className="segment" onClick={() => setView('done')}>
          Done <span className="tab-count">{doneTasks.length}</span>
        </button>
      </div>
      {shown.length > 0 ? (
        <ul className="task-list">
          {shown.map((t) => (
            <TaskRow key={t.id} projectId={project.id} task={t} onTick={(done) => tick(t, done)} />
          ))}
        </ul>
      ) : view === 'done' ? (
        <div className="section-empty">
          <h3>Nothing completed yet</h3>
          <p>Finished tasks land here.</p>
        </div>
      ) : project.tasks.length > 0 ? (
        <div className="section-empty">
          <h3>All clear</h3>
        </div>
      ) : (
        <div className="section-empty">
          <h3>No tasks yet</h3>
          <p>Add what needs doing above. Orvo can see these tasks when you chat about the project.</p>
        </div>
      )}
    </div>
  );
}
