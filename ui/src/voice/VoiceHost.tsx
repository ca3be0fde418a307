// The voice side of the main window: starts the engine, follows the talk shortcut, and floats the overlay
// that shows what the turn is doing with its buttons.
import { useEffect } from 'react';
import { EVENTS, subscribe } from '../ipc';
import { useRouter } from '../stores/router';
import { cancel, startEngine, start, stop, stopSpeaking, useVoiceNotice, useVoiceTurn, wake } from './voiceEngine';

import './voice.css';

const PHASE_TEXT = {
  listening: 'Listening…',
  transcribing: 'Transcribing…',
  thinking: 'Thinking…',
  speaking: 'Speaking…',
} as const;

function typingInField(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el) return false;
  return el.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName);
}

function menuOpen(): boolean {
  return document.querySelector('[role="dialog"],[role="menu"],[role="listbox"]') !== null;
}

export function VoiceOverlay() {
  const phase = useVoiceTurn((s) => s.phase);
  const transcript = useVoiceTurn((s) => s.transcript);
  const notice = useVoiceNotice((s) => s.notice);
  const shown = (phase !== 'idle' && phase !== 'error') || notice !== null;

  useEffect(() => {
    if (!shown) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented || e.repeat || e.isComposing) return;
      if (typingInField(e.target) || menuOpen()) return;
      cancel();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [shown]);

  if (!shown) return null;
  const active = phase !== 'idle' && phase !== 'error';
  return (
    <div className={`voice-overlay${notice?.tone === 'error' ? ' error' : ''}`} role="status" aria-live="polite">
      {active && <div className="voice-phase">{PHASE_TEXT[phase]}</div>}
      {(phase === 'thinking' || phase === 'speaking') && transcript && <div className="voice-transcript">“{transcript}”</div>}
      {notice && !active && <div className="voice-notice">{notice.text}</div>}
      <div className="voice-actions">
        {phase === 'listening' && (
          <>
            <button type="button" className="ghost-button small" onClick={cancel}>Cancel</button>
            <button type="button" className="primary-button small" onClick={() => void stop()}>Send</button>
          </>
        )}
        {(phase === 'transcribing' || phase === 'thinking') && <button type="button" className="ghost-button small" onClick={cancel}>Cancel</button>}
        {phase === 'speaking' && <button type="button" className="ghost-button small" onClick={stopSpeaking}>Stop speaking</button>}
        {notice?.section && !active && (
          <button
            type="button"
            className="ghost-button small"
            onClick={() => {
              cancel();
              useRouter.getState().go({ name: 'settings', section: notice.section });
            }}
          >
            Settings
          </button>
        )}
      </div>
    </div>
  );
}

export function VoiceHost() {
  useEffect(() => {
    startEngine();
    const offSummon = subscribe<{ listen?: boolean }>(EVENTS.summon, (payload) => {
      if (payload?.listen !== true) return;
      if (useVoiceTurn.getState().phase === 'listening') void stop();
      else void start();
    });
    const offWake = subscribe<{ command?: string | null }>(EVENTS.wake, (payload) => wake(payload?.command));
    return () => {
      offSummon();
      offWake();
    };
  }, []);
  return <VoiceOverlay />;
}
