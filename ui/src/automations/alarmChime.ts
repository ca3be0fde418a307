// The alarm's sound, made with Web Audio: four rising notes through a soft low-pass, once, or looped
// every four seconds with the level rising over half a minute.
const NOTES = [523.25, 659.25, 783.99, 1046.5];
const NOTE_STEP_S = 0.19;
const MASTER_SHARE = 0.55;
const LOOP_EVERY_MS = 4000;
const LOOP_FIRST_MS = 50;
const RAMP_S = 30;
const START_ANSWER_MS = 800;

export class AlarmChime {
  private context: AudioContext | null = null;
  private master: GainNode | null = null;
  private loop: ReturnType<typeof setInterval> | null = null;
  private first: ReturnType<typeof setTimeout> | null = null;
  private began = false;
  private stopped = false;

  constructor(
    private readonly mode: 'loop' | 'once',
    private readonly volume = 1,
  ) {}

  private level(): number {
    return Math.min(1, Math.max(0, this.volume)) * MASTER_SHARE;
  }

  /** Starts the sound; answers within 800 ms whether the audio runs (false when autoplay is blocked). */
  start(): Promise<boolean> {
    if (this.stopped) return Promise.resolve(false);
    if (!this.context) {
      const Context = window.AudioContext ?? (window as unknown as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
      if (!Context) return Promise.resolve(false);
      const context = new Context();
      this.context = context;
      const filter = context.createBiquadFilter();
      filter.type = 'lowpass';
      filter.frequency.value = 3200;
      filter.Q.value = 0.4;
      filter.connect(context.destination);
      this.master = context.createGain();
      this.master.connect(filter);
      context.addEventListener('statechange', () => {
        if (context.state === 'running') this.begin();
      });
    }
    const context = this.context;
    if (context.state === 'running') {
      this.begin();
      return Promise.resolve(true);
    }
    const resumed = context.resume().then(
      () => (context.state as AudioContextState) === 'running',
      () => false,
    );
    const late = new Promise<boolean>((resolve) => setTimeout(() => resolve(false), START_ANSWER_MS));
    return Promise.race([resumed, late]);
  }

  private begin(): void {
    if (this.began || this.stopped || !this.context || !this.master) return;
    this.began = true;
    const now = this.context.currentTime;
    const gain = this.master.gain;
    if (this.mode === 'once') {
      gain.setValueAtTime(this.level() * 0.7, now);
      this.chime();
      return;
    }
    gain.setValueAtTime(this.level() * 0.15, now);
    gain.linearRampToValueAtTime(this.level(), now + RAMP_S);
    this.first = setTimeout(() => {
      this.chime();
      this.loop = setInterval(() => this.chime(), LOOP_EVERY_MS);
    }, LOOP_FIRST_MS);
  }

  private chime(): void {
    const context = this.context;
    if (!context || !this.master || this.stopped) return;
    const start = context.currentTime;
    NOTES.forEach((frequency, i) => {
      const at = start + i * NOTE_STEP_S;
      for (const [multiple, weight] of [
        [1, 1],
        [2, 0.18],
      ]) {
        const osc = context.createOscillator();
        osc.type = 'sine';
        osc.frequency.value = frequency * multiple;
        const gain = context.createGain();
        gain.gain.setValueAtTime(0.0001, at);
        gain.gain.exponentialRampToValueAtTime(0.32 * weight, at + 0.025);
        gain.gain.exponentialRampToValueAtTime(0.0001, at + 1.6);
        osc.connect(gain);
        gain.connect(this.master!);
        osc.start(at);
        osc.stop(at + 1.7);
      }
    });
  }

  stop(): void {
    if (this.stopped) return;
    this.stopped = true;
    if (this.first) clearTimeout(this.first);
    if (this.loop) clearInterval(this.loop);
    const context = this.context;
    if (!context) return;
    if (this.master) {
      const now = context.currentTime;
      this.master.gain.cancelScheduledValues(now);
      this.master.gain.setValueAtTime(this.master.gain.value, now);
      this.master.gain.linearRampToValueAtTime(0, now + 0.15);
    }
    setTimeout(() => void context.close().catch(() => {}), 250);
  }
}
