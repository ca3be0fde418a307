// Plays synthesised speech back to back on one audio output, with a watchdog for buffers whose end is
// never reported, and the wake chime.

export interface Player {
  unlock(): void;
  decode(bytes: ArrayBuffer): Promise<AudioBuffer>;
  /** Plays after what is already scheduled; `ended` runs once when it has played (or was skipped). */
  schedule(audio: AudioBuffer, ended: () => void): void;
  stop(): void;
  setVolume(volume: number): void;
  playing(): boolean;
}

const LEAD_S = 0.03;
const WATCHDOG_MS = 1_500;
const ENDED_GRACE_S = 0.5;
const STALLED_CHECKS = 4;
const IDLE_SUSPEND_MS = 20_000;

const warnedOnce = new Set<string>();
function warnOnce(kind: string, text: string): void {
  if (warnedOnce.has(kind)) return;
  warnedOnce.add(kind);
  console.warn(`[voice] ${text}`);
}

export class SpeechPlayer implements Player {
  private context: AudioContext | null = null;
  private gain: GainNode | null = null;
  private unavailable = false;
  private nextStart = 0;
  private volume = 1;
  private readonly sources = new Set<AudioBufferSourceNode>();
  private idleTimer: ReturnType<typeof setTimeout> | null = null;

  private ensure(): AudioContext | null {
    if (this.context || this.unavailable) return this.context;
    const Ctor = typeof AudioContext === 'undefined' ? undefined : AudioContext;
    if (!Ctor) {
      this.unavailable = true;
      warnOnce('no-audio', 'Web Audio is not available in this webview.');
      return null;
    }
    this.context = new Ctor({ latencyHint: 'interactive' });
    this.gain = this.context.createGain();
    this.gain.gain.value = this.volume;
    this.gain.connect(this.context.destination);
    return this.context;
  }

  available(): boolean {
    return this.ensure() !== null;
  }

  unlock(): void {
    const ctx = this.ensure();
    if (ctx && ctx.state === 'suspended') void ctx.resume().catch(() => {});
  }

  async decode(bytes: ArrayBuffer): Promise<AudioBuffer> {
    const ctx = this.ensure();
    if (!ctx) throw new Error("Audio playback isn't available on this system.");
    if (bytes.byteLength === 0) throw new Error('The voice service returned empty audio.');
    return ctx.decodeAudioData(bytes.slice(0));
  }

  schedule(audio: AudioBuffer, ended: () => void): void {
    const ctx = this.ensure();
    if (!ctx || !this.gain) {
      ended();
      return;
    }
    if (this.idleTimer) clearTimeout(this.idleTimer);
    this.unlock();
    const source = ctx.createBufferSource();
    source.buffer = audio;
    source.connect(this.gain);
    const start = Math.max(this.nextStart, ctx.currentTime + LEAD_S);
    this.nextStart = start + audio.duration;
    let done = false;
    let checks = 0;
    let watchdog: ReturnType<typeof setTimeout> | null = null;
    const finish = () => {
      if (done) return;
      done = true;
      if (watchdog) clearTimeout(watchdog);
      this.sources.delete(source);
      if (this.sources.size === 0) this.armIdle();
      ended();
    };
    source.onended = finish;
    const check = () => {
      if (done) return;
      if (ctx.currentTime > start + audio.duration + ENDED_GRACE_S) {
        warnOnce('never-ended', "A speech buffer never reported 'ended'; continuing.");
        finish();
        return;
      }
      if (ctx.state !== 'running') {
        void ctx.resume().catch(() => {});
        if (++checks >= STALLED_CHECKS) {
          warnOnce('stalled', `AudioContext is "${ctx.state}"; skipping audio that can't play.`);
          finish();
          return;
        }
      }
      watchdog = setTimeout(check, WATCHDOG_MS);
    };
    watchdog = setTimeout(check, (start + audio.duration - ctx.currentTime) * 1000 + WATCHDOG_MS);
    this.sources.add(source);
    source.start(start);
  }

  private armIdle(): void {
    if (this.idleTimer) clearTimeout(this.idleTimer);
    this.idleTimer = setTimeout(() => {
      if (this.context?.state === 'running' && this.sources.size === 0) void this.context.suspend().catch(() => {});
    }, IDLE_SUSPEND_MS);
  }

  stop(): void {
    for (const source of this.sources) {
      source.onended = null;
      try {
        source.stop();
      } catch {
        // already stopped
      }
      source.disconnect();
    }
    this.sources.clear();
    this.nextStart = 0;
  }

  setVolume(volume: number): void {
    this.volume = Number.isFinite(volume) ? Math.min(1, Math.max(0, volume)) : 1;
    if (this.context && this.gain) this.gain.gain.setTargetAtTime(this.volume, this.context.currentTime, 0.02);
  }

  playing(): boolean {
    return this.sources.size > 0;
  }
}

let shared: Player | null = null;
/** The window's one player. */
export function speechPlayer(): Player {
  shared ??= new SpeechPlayer();
  return shared;
}
/** Test hook: the player every queue uses from now on. */
export function setSpeechPlayer(player: Player | null): void {
  shared = player;
}
