// The running tasks of the lab: asked for 120 ms after mount and after any change of what they depend
// on, and every 30 s while a session is active; only the newest request's answer counts.
import { useEffect, useRef, useState } from 'react';
import { errorMessage, invoke, isDesktopApp } from '../../ipc';
import { isActiveSession } from '../format';
import type { LabTask } from '../types';
import { useChangeCount, useLab } from '../useLab';

export const RUNNING_TASKS_DELAY_MS = 120;
export const RUNNING_TASKS_POLL_MS = 30_000;

export function useRunningTasks(): { tasks: LabTask[]; error: string | null } {
  const tasksToken = useChangeCount('tasks');
  const newestTaskEvent = useLab((s) => {
    for (let i = s.events.length - 1; i >= 0; i--) if (s.events[i].kind.startsWith('task_')) return s.events[i].id;
    return null;
  });
  const currentTasks = useLab((s) => s.agents.map((a) => a.currentTaskId ?? '').join(','));
  const session = useLab((s) => s.activeSession);
  const sessionKey = session ? `${session.id}:${session.status}` : '';
  const active = isActiveSession(session);
  const [state, setState] = useState<{ tasks: LabTask[]; error: string | null }>({ tasks: [], error: null });
  const seq = useRef(0);

  useEffect(() => {
    if (!isDesktopApp()) return;
    const fetch = () => {
      const mine = ++seq.current;
      invoke('lab_tasks', { query: { status: 'running', limit: 100 } }).then(
        (tasks) => mine === seq.current && setState({ tasks: Array.isArray(tasks) ? tasks : [], error: null }),
        (failure: unknown) => mine === seq.current && setState((s) => ({ tasks: s.tasks, error: errorMessage(failure) })),
      );
    };
    const first = setTimeout(fetch, RUNNING_TASKS_DELAY_MS);
    const poll = active ? setInterval(fetch, RUNNING_TASKS_POLL_MS) : null;
    return () => {
      clearTimeout(first);
      if (poll) clearInterval(poll);
      seq.current += 1;
    };
  }, [tasksToken, newestTaskEvent, currentTasks, sessionKey, active]);

  return state;
}
