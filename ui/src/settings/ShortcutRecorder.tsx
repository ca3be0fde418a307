// Records a key combination through the core's keyboard hook: the core reports what is held while the
// owner presses keys ("live") and the final combination ("done"), or that the shortcut was turned off.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorMessage, invoke, isDesktopApp, subscribe } from '../ipc';
import { judgeRecorded, keyCaps } from './keys';

export const RECORD_EVENT = 'shortcuts://record';
const START_DELAY_MS = 60;

interface RecordEvent {
  phase: string;
  combo?: string | null;
}

interface Props {
  value: string | null;
  onChange: (next: string | null) => void;
  allowChords?: boolean;
  label: string;
}

interface Session {
  off: () => void;
  timer: ReturnType<typeof setTimeout>;
}

export function KeyCaps({ combo }: { combo: string }) {
  return (
    <span className="key-caps">
      {keyCaps(combo).map((cap, index) => (
        <kbd key={index} className="key-cap">
          {cap}
        </kbd>
      ))}
    </span>
  );
}

export function ShortcutRecorder({ value, onChange, allowChords = false, label }: Props) {
  const [recording, setRecording] = useState(false);
  const [live, setLive] = useState<string | null>(null);
  const [message, setMessage] = useState<{ text: string; tone: 'warning' | 'danger' } | null>(null);
  const session = useRef<Session | null>(null);
  const latest = useRef({ onChange, allowChords });
  latest.current = { onChange, allowChords };

  const stop = useCallback(() => {
    const current = session.current;
    if (!current) return;
    session.current = null;
    clearTimeout(current.timer);
    current.off();
    invoke('shortcuts_record_stop').catch(() => {});
    setRecording(false);
    setLive(null);
  }, []);

  const handle = useCallback(
    (owner: Session, event: RecordEvent) => {
      if (session.current !== owner) return;
      if (event?.phase === 'live') {
        setLive(event.combo ?? null);
        return;
      }
      stop();
      if (event?.phase === 'cleared') {
        setMessage(null);
        latest.current.onChange(null);
      } else if (event?.phase === 'done' && event.combo) {
        const verdict = judgeRecorded(event.combo, latest.current.allowChords);
        if (!verdict.accept) {
          setMessage({ text: verdict.message!, tone: 'danger' });
          return;
        }
        setMessage(verdict.message ? { text: verdict.message, tone: 'warning' } : null);
        latest.current.onChange(event.combo);
      }
    },
    [stop],
  );

  const start = () => {
    if (!isDesktopApp()) {
      setMessage({ text: 'Recording needs the Orvo desktop app.', tone: 'danger' });
      return;
    }
    setMessage(null);
    const owner = {} as Session;
    owner.off = subscribe<RecordEvent>(RECORD_EVENT, (event) => handle(owner, event));
    owner.timer = setTimeout(() => {
      invoke('shortcuts_record_start').catch((failure: unknown) => {
        if (session.current !== owner) return;
        setMessage({ text: `Couldn't start recording: ${errorMessage(failure)}`, tone: 'danger' });
        stop();
      });
    }, START_DELAY_MS);
    session.current = owner;
    setRecording(true);
  };

  useEffect(() => stop, [stop]);

  const shown = recording ? live : value;
  return (
    <div className="recorder">
      <div className="recorder-row">
        <button
          type="button"
          className={`recorder-field${recording ? ' recording' : ''}`}
          aria-label={label}
          aria-pressed={recording}
          onClick={() => (recording ? stop() : start())}
          // The keys being recorded must not press the field itself (Enter, Space) and end the recording.
          onKeyDown={(event) => recording && event.preventDefault()}
          onKeyUp={(event) => recording && event.preventDefault()}
          onBlur={stop}
        >
          {shown ? <KeyCaps combo={shown} /> : <span className="recorder-empty">{recording ? 'Press keys…' : 'Not set'}</span>}
        </button>
        {value && !recording && (
          <button type="button" className="icon-button small" aria-label={`Turn off ${label}`} title="Turn off" onClick={() => onChange(null)}>
            ×
          </button>
        )}
      </div>
      {message ? (
        <p className={`field-note tone-text-${message.tone}`} role="status">
          {message.text}
        </p>
      ) : (
        recording && <p className="field-note">Esc to cancel · Backspace to turn off</p>
      )}
    </div>
  );
}
