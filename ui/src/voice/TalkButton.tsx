// The composer's talk button: starts, stops or cancels a voice turn for its conversation (a new one from
// the home composer) and says what the turn is doing.
import { useSettings } from '../stores/settings';
import { useRouter } from '../stores/router';
import { toggle, useVoiceTurn, type VoicePhase } from './voiceEngine';

const LABELS: Record<VoicePhase, string> = {
  idle: 'Talk to Orvo',
  listening: 'Stop listening',
  transcribing: 'Transcribing…',
  thinking: 'Waiting for Orvo…',
  speaking: 'Stop speaking',
  error: 'Voice hit a problem — try again',
};

export function talkLabel(enabled: boolean, phase: VoicePhase, error: string | null): string {
  if (!enabled) return 'Voice is off — turn it on in Settings';
  if (phase === 'error') return error ?? LABELS.error;
  return LABELS[phase];
}

export function TalkButton({ conversationId }: { conversationId: string | null }) {
  const enabled = useSettings((s) => s.settings.voice.enabled);
  const phase = useVoiceTurn((s) => s.phase);
  const error = useVoiceTurn((s) => s.error);
  const label = talkLabel(enabled, phase, error);
  const onClick = () => {
    if (!enabled) {
      useRouter.getState().go({ name: 'settings', section: 'voice' });
      return;
    }
    toggle({ conversationId });
  };
  return (
    <button
      type="button"
      className={`icon-button composer-talk${phase === 'listening' ? ' active' : ''}`}
      aria-label={label}
      title={label}
      aria-pressed={phase === 'listening'}
      onClick={onClick}
    >
      <svg width="16" height="16" viewBox="0 0 24 24" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="2">
        <rect x="9" y="3" width="6" height="11" rx="3" />
        <path d="M5 11a7 7 0 0 0 14 0M12 18v3" />
      </svg>
    </button>
  );
}
