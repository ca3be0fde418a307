// Short generated sounds. The page's audio stack starts with the first sound really played: the one
// AudioContext is made then, never at start-up, and it is closed again once the page has been quiet.
const QUIET_CLOSE_MS = 3000;

interface Player {
  context: AudioContext | null;
  closeTimer: ReturnType<typeof setTimeout> | undefined;
}

const player: Player = { context: null, closeTimer: undefined };

function contextForNow(): AudioContext | null {
  if (player.context) return player.context;
  const Context = typeof window === 'undefined' ? undefined : window.AudioContext;
  if (!Context) return null;
  player.context = new Context();
  return player.context;
}

function tick(context: AudioContext, at: number, frequency: number): void {
  const osc = context.createOscillator();
  const gain = context.createGain();
  osc.type = 'sine';
  osc.frequency.value = frequency;
  gain.gain.setValueAtTime(0.0001, at);
  gain.gain.exponentialRampToValueAtTime(0.05, at + 0.01);
  gain.gain.exponentialRampToValueAtTime(0.0001, at + 0.12);
  osc.connect(gain).connect(context.destination);
  osc.start(at);
  osc.stop(at + 0.14);
}

/** Plays soft ticks at `offsets` seconds from now; nothing at all unless `enabled`. */
export function playTicks(enabled: boolean, ticks: { offset: number; frequency: number }[]): void {
  if (!enabled || ticks.length === 0) return;
  try {
    const context = contextForNow();
    if (!context) return;
    const start = context.currentTime + 0.05;
    for (const t of ticks) tick(context, start + t.offset, t.frequency);
    clearTimeout(player.closeTimer);
    const last = Math.max(...ticks.map((t) => t.offset));
    player.closeTimer = setTimeout(() => {
      const done = player.context;
      player.context = null;
      void done?.close().catch(() => {});
    }, last * 1000 + QUIET_CLOSE_MS);
  } catch {
    // Sound is a garnish; a page without audio still works.
  }
}
