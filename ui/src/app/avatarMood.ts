// The avatar's state: what it shows now, one-shot gestures, and when the owner was last active.
import { create } from 'zustand';

export type AvatarState = 'idle' | 'listening' | 'thinking' | 'speaking' | 'happy' | 'confused' | 'sleeping';

export interface AvatarGesture {
  name: string;
  id: number;
}

interface AvatarMoodState {
  state: AvatarState;
  gesture: AvatarGesture | null;
  lastActivity: number;
  setState: (state: AvatarState) => void;
  flash: (state: AvatarState, durationMs?: number) => void;
  play: (gesture: string) => void;
  activity: () => void;
}

const FLASH_MS = 1600;
let flashTimer: ReturnType<typeof setTimeout> | undefined;
let gestureId = 0;

function cancelFlash(): void {
  clearTimeout(flashTimer);
  flashTimer = undefined;
}

export const useAvatarMood = create<AvatarMoodState>()((set, get) => ({
  state: 'idle',
  gesture: null,
  lastActivity: Date.now(),

  setState(state) {
    cancelFlash();
    if (state === 'sleeping') set({ state });
    else set({ state, lastActivity: Date.now() });
  },

  flash(state, durationMs = FLASH_MS) {
    cancelFlash();
    const current = get().state;
    const before: AvatarState = current === 'happy' || current === 'confused' || current === 'sleeping' ? 'idle' : current;
    set({ state });
    flashTimer = setTimeout(() => {
      flashTimer = undefined;
      if (get().state !== state) return;
      set({ state: before === 'speaking' || before === 'thinking' ? 'idle' : before });
    }, durationMs);
  },

  play(gesture) {
    gestureId += 1;
    set({ gesture: { name: gesture, id: gestureId } });
  },

  activity() {
    if (get().state === 'sleeping') {
      get().setState('idle');
      get().play('stretch');
    } else {
      set({ lastActivity: Date.now() });
    }
  },
}));

const ACTIVITY_THROTTLE_MS = 1000;
const SLEEP_CHECK_MS = 15000;

/**
 * Counts pointer, key and wheel input as activity (throttled, except while asleep) and puts an idle
 * avatar to sleep after `sleepAfterMinutes()` minutes without activity (0 or invalid never sleeps).
 */
export function watchAvatarActivity(sleepAfterMinutes: () => number, target: Window = window): () => void {
  let lastReported = 0;
  const onInput = () => {
    const now = Date.now();
    const mood = useAvatarMood.getState();
    if (mood.state !== 'sleeping' && now - lastReported < ACTIVITY_THROTTLE_MS) return;
    lastReported = now;
    mood.activity();
  };
  const kinds = ['pointerdown', 'pointermove', 'keydown', 'wheel'] as const;
  for (const kind of kinds) target.addEventListener(kind, onInput, { passive: true });
  const sleepTimer = setInterval(() => {
    const minutes = sleepAfterMinutes();
    if (!Number.isFinite(minutes) || minutes <= 0) return;
    const mood = useAvatarMood.getState();
    if (mood.state === 'idle' && Date.now() - mood.lastActivity >= minutes * 60_000) mood.setState('sleeping');
  }, SLEEP_CHECK_MS);
  return () => {
    for (const kind of kinds) target.removeEventListener(kind, onInput);
    clearInterval(sleepTimer);
  };
}

/** Relaxing: when nothing streams any more, a thinking avatar goes back to idle. */
export function relaxAvatar(anyStreaming: boolean): void {
  if (!anyStreaming && useAvatarMood.getState().state === 'thinking') useAvatarMood.getState().setState('idle');
}

/** Test hook. */
export function resetAvatarMood(): void {
  cancelFlash();
  useAvatarMood.setState({ state: 'idle', gesture: null, lastActivity: Date.now() });
}
