// The intro's ticks. The core plays them on the sound output it already owns, so that the page never
// starts an audio stack of its own for a sound at start-up; a core without sound only misses the sound.
import { invoke } from '../ipc';

/** Asks the core for the intro's three ticks; nothing at all unless `enabled`. */
export function playIntroTicks(enabled: boolean): void {
  if (!enabled) return;
  invoke('intro_ticks_play').catch(() => {});
}
