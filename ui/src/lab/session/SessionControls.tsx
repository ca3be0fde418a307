// Pause, resume and stop of the live session, one control at a time; stopping asks first.
import { useState } from 'react';
import { ConfirmDialog } from '../../app/Dialog';
import { errorMessage, invoke } from '../../ipc';
import { toast } from '../../stores/toasts';
import { useLab } from '../useLab';
import type { LabSession } from '../types';

const PAUSABLE = new Set(['starting', 'running', 'waiting', 'recovering']);

type Control = 'pause' | 'resume' | 'stop';
const FAILURE: Record<Control, string> = {
  pause: "Couldn't pause the session",
  resume: "Couldn't resume the session",
  stop: "Couldn't stop the session",
};
const COMMAND = { pause: 'lab_session_pause', resume: 'lab_session_resume', stop: 'lab_session_stop' } as const;

export function SessionControls({ session }: { session: LabSession }) {
  const [running, setRunning] = useState<Control | null>(null);
  const [asking, setAsking] = useState(false);
  const run = async (control: Control) => {
    if (running) return;
    setRunning(control);
    try {
      const answer = await invoke(COMMAND[control], { id: session.id });
      useLab.getState().applySession(answer);
    } catch (failure) {
      toast.error(FAILURE[control], { description: errorMessage(failure) });
    } finally {
      setRunning(null);
    }
  };
  const stopping = session.status === 'stopping';
  return (
    <div className="lab-header-actions lab-session-controls">
      {session.status === 'paused' && (
        <button className="primary-button small" disabled={!!running} onClick={() => void run('resume')}>
          Resume
        </button>
      )}
      {PAUSABLE.has(session.status) && (
        <button className="ghost-button small" disabled={!!running} onClick={() => void run('pause')}>
          Pause
        </button>
      )}
      <button className="ghost-button small danger" disabled={stopping || !!running} onClick={() => setAsking(true)}>
        {stopping ? 'Wrapping up' : 'Stop'}
      </button>
      {asking && (
        <ConfirmDialog
          title="Stop this session?"
          description="No new tasks start. Running tasks get up to 15 minutes to finish, then the chief writes the session report. A stopped session can't be resumed — a new session builds on everything learned so far."
          confirmLabel="Stop session"
          danger
          onConfirm={() => {
            setAsking(false);
            void run('stop');
          }}
          onCancel={() => setAsking(false)}
        />
      )}
    </div>
  );
}
