// Plays synthesised speech back to back on one audio output, with a watchdog for buffers whose end is
// never reported, and the wake chime. The output runs only around what it plays: a context left running
// keeps a playback stream open on the sound server and the web process mixing silence into it, so once
// nothing plays or waits to, the context is suspended (which gives its stream up) and the next sound
// resumes it. It is not closed: the web view at times never starts a context opened after an earlier one
// was closed (its resume never settles), and the reply that came next was skipped unheard.
//
// A started or resumed output is not heard at once. The web view opens a new stream on the sound server
// each time, and the first sound it renders on it makes it stand and then skip ahead to catch the stream
// up: its clock stands for a second or so and jumps, and what was to play meanwhile is never heard (a
// whole first sentence after a quiet minute). So a running output always carries a signal far below
// hearing, which is a sound to the web view from its first moment, and speech for an output not known to
// be running is held until its clock has kept step with the wall clock for a while, past that catch-up.

export interface Player {
  unlock(): void;
  decode(bytes: ArrayBuffer): Promise<AudioBuffer>;
  /** Plays after what is already scheduled; `ended` runs once when it has played (or was skipped). */
  schedule(audio: AudioBuffer, ended: () => void): void;
  stop(): void;
  setVolume(volume: number): void;
  playing(): boolean;
  /** The output device by name; an empty name or null is the default output. */
  setOutputDevice?(device: string | null): void;
  /** The current output level (root mean square), 0 when nothing plays. */
  level?(): number;
  /** The wake chime; resolves shortly after its last tone ends. */
  chime?(): Promise<void>;
  /** Speech is on its way: the output starts waking now, so that it is awake by the time the speech comes. */
  warm?(): void;
}

const LEAD_S = 0.03;
// A resumed output is awake once its clock has kept step with the wall clock this long: with no stand
// longer than STAND_S, no jump ahead of the wall clock by more than that, and no look delayed past GAP_S
// (which leaves what happened meanwhile unknown). Its clock is looked at every WAKE_POLL_MS. An output
// whose clock runs but never that steadily (a machine under load) is taken as awake after WAKE_LIMIT_S.
// The catch-up begins within a tenth of a second of the output's start (the signal below hearing starts
// with it), so a steady half second is past it.
const STEADY_S = 0.5;
const STAND_S = 0.06;
const GAP_S = 0.15;
const WAKE_LIMIT_S = 3;
const WAKE_POLL_MS = 20;
const WATCHDOG_MS = 1_500;
const ENDED_GRACE_S = 0.5;
const STALLED_CHECKS = 4;
// After speech, long enough to carry the next turn of a conversation on the same stream.
const SPEECH_LINGER_MS = 20_000;
// After a chime, a stop or an unlock with nothing to play.
const QUIET_LINGER_MS = 1_000;
// The signal a running output carries: a constant far below the quietest step of a 24-bit output.
const UNDERTONE = 1e-7;

const warnedOnce = new Set<string>();
function warnOnce(kind: string, text: string): void {
  if (warnedOnce.has(kind)) return;
  warnedOnce.add(kind);
  console.warn(`[voice] ${text}`);
}

export class SpeechPlayer implements Player {
  private context: AudioContext | null = null;
  private gain: GainNode | null = null;
  private analyser: AnalyserNode | null = null;
  private samples: Float32Array<ArrayBuffer> | null = null;
  private wantedDevice = '';
  private appliedDevice = '';
  private unavailable = false;
  private nextStart = 0;
  private volume = 1;
  private readonly sources = new Set<AudioBufferSourceNode>();
  private idleTimer: ReturnType<typeof setTimeout> | null = null;
  // Decodes and chimes under way: the context stays open for them.
  private pending = 0;
  private listening = false;
  // The output has run since its last resume long enough for speech to be heard from its start.
  private awake = false;
  // Speech waiting for the output to wake, in order.
  private held: Array<{ begin: (ctx: AudioContext) => void; skip: () => void }> = [];
  private waking: ReturnType<typeof setTimeout> | null = null;
  // Speech is on its way: the output is kept waking though nothing is held yet.
  private warming = false;

  private ensure(): AudioContext | null {
    if (this.context?.state === 'closed') this.forget();
    if (this.context || this.unavailable) return this.context;
    const Ctor = typeof AudioContext === 'undefined' ? undefined : AudioContext;
    if (!Ctor) {
      this.unavailable = true;
      warnOnce('no-audio', 'Web Audio is not available in this webview.');
      return null;
    }
    this.context = new Ctor({ latencyHint: 'interactive' });
    this.nextStart = 0;
    this.awake = false;
    const ctx = this.context;
    ctx.addEventListener?.('statechange', () => {
      if (ctx.state !== 'running') this.awake = false;
    });
    this.gain = this.context.createGain();
    this.gain.gain.value = this.volume;
    this.analyser = this.context.createAnalyser();
    this.analyser.fftSize = 1_024;
    this.analyser.smoothingTimeConstant = 0.2;
    this.gain.connect(this.analyser);
    this.analyser.connect(this.context.destination);
    const undertone = this.context.createConstantSource?.();
    if (undertone) {
      undertone.offset.value = UNDERTONE;
      undertone.connect(this.context.destination);
      undertone.start();
    }
    this.listenForPresses();
    this.applyDevice();
    return this.context;
  }

  available(): boolean {
    return this.ensure() !== null;
  }

  unlock(): void {
    const ctx = this.ensure();
    if (ctx && ctx.state === 'suspended') void ctx.resume().catch(() => {});
    this.settle(QUIET_LINGER_MS);
  }

  warm(): void {
    const ctx = this.ensure();
    if (!ctx || (this.awake && ctx.state === 'running')) return;
    if (ctx.state === 'suspended') void ctx.resume().catch(() => {});
    this.warming = true;
    this.settle(SPEECH_LINGER_MS);
    this.wake(ctx);
  }

  async decode(bytes: ArrayBuffer): Promise<AudioBuffer> {
    const ctx = this.ensure();
    if (!ctx) throw new Error("Audio playback isn't available on this system.");
    if (bytes.byteLength === 0) throw new Error('The voice service returned empty audio.');
    this.pending++;
    try {
      return await ctx.decodeAudioData(bytes.slice(0));
    } finally {
      this.pending--;
      this.settle(QUIET_LINGER_MS);
    }
  }

  schedule(audio: AudioBuffer, ended: () => void): void {
    const ctx = this.ensure();
    if (!ctx || !this.gain) {
      ended();
      return;
    }
    this.unlock();
    const source = ctx.createBufferSource();
    source.buffer = audio;
    source.connect(this.gain);
    let done = false;
    let watchdog: ReturnType<typeof setTimeout> | null = null;
    const finish = () => {
      if (done) return;
      done = true;
      if (watchdog) clearTimeout(watchdog);
      this.sources.delete(source);
      this.settle(SPEECH_LINGER_MS);
      ended();
    };
    source.onended = finish;
    const begin = (at: AudioContext) => {
      if (done || !this.sources.has(source)) return;
      const start = Math.max(this.nextStart, at.currentTime + LEAD_S);
      this.nextStart = start + audio.duration;
      let checks = 0;
      const check = () => {
        if (done) return;
        if (at.currentTime > start + audio.duration + ENDED_GRACE_S) {
          warnOnce('never-ended', "A speech buffer never reported 'ended'; continuing.");
          finish();
          return;
        }
        if (at.state !== 'running') {
          void at.resume().catch(() => {});
          if (++checks >= STALLED_CHECKS) {
            warnOnce('stalled', `AudioContext is "${at.state}"; skipping audio that can't play.`);
            finish();
            return;
          }
        }
        watchdog = setTimeout(check, WATCHDOG_MS);
      };
      watchdog = setTimeout(check, (start + audio.duration - at.currentTime) * 1000 + WATCHDOG_MS);
      source.start(start);
    };
    this.sources.add(source);
    this.settle(SPEECH_LINGER_MS);
    if (this.awake && ctx.state === 'running') begin(ctx);
    else {
      this.held.push({ begin, skip: finish });
      this.wake(ctx);
    }
  }

  // Resumes the output and starts the held speech once its clock has kept step with the wall clock for
  // STEADY_S; an output that doesn't come back within the watchdog's checks lets the speech go unheard.
  private wake(ctx: AudioContext): void {
    if (this.waking) return;
    // The clock and the wall clock (in seconds) at the last look, when the clock last moved, when it was
    // first seen to move, and the start of its current steady run (null while there is none).
    let last: { clock: number; wall: number } | null = null;
    let movedAt = 0;
    let firstMoved: number | null = null;
    let steady: { clock: number; wall: number } | null = null;
    let waited = 0;
    const look = () => {
      this.waking = null;
      if (ctx !== this.context || (this.held.length === 0 && !this.warming)) return;
      const wall = Date.now() / 1_000;
      if (ctx.state === 'running') {
        const clock = ctx.currentTime;
        if (last) {
          const moved = clock - last.clock;
          const passed = wall - last.wall;
          if (moved > 0) {
            firstMoved ??= wall;
            // A jump ahead starts a new run from where the clock landed.
            if (!steady || moved > passed + STAND_S || passed > GAP_S) steady = { clock, wall };
            movedAt = wall;
          } else if (wall - movedAt > STAND_S || passed > GAP_S) {
            steady = null;
          }
        } else {
          movedAt = wall;
        }
        last = { clock, wall };
        const settled = steady !== null && wall - steady.wall >= STEADY_S && clock - steady.clock >= STEADY_S * 0.8;
        if (settled || (firstMoved !== null && wall - firstMoved >= WAKE_LIMIT_S)) {
          this.awake = true;
          this.warming = false;
          const held = this.held;
          this.held = [];
          for (const { begin } of held) begin(ctx);
          return;
        }
      } else {
        last = steady = null;
        firstMoved = null;
        void ctx.resume().catch(() => {});
      }
      waited += WAKE_POLL_MS;
      if (firstMoved === null && waited >= WATCHDOG_MS * STALLED_CHECKS) {
        this.warming = false;
        if (this.held.length === 0) return;
        warnOnce('stalled', `AudioContext is "${ctx.state}"; skipping audio that can't play.`);
        this.skipHeld();
        return;
      }
      this.waking = setTimeout(look, WAKE_POLL_MS);
    };
    look();
  }

  private skipHeld(): void {
    const held = this.held;
    this.held = [];
    for (const { skip } of held) skip();
  }

  // While buffers wait on a suspended context, the next press in the window may resume it.
  private listenForPresses(): void {
    if (typeof window === 'undefined' || this.listening) return;
    this.listening = true;
    const resume = () => {
      if (this.sources.size > 0 && this.context?.state === 'suspended') void this.context.resume().catch(() => {});
    };
    window.addEventListener('pointerdown', resume, true);
    window.addEventListener('keydown', resume, true);
  }

  setOutputDevice(device: string | null): void {
    this.wantedDevice = device ?? '';
    if (this.context) this.applyDevice();
  }

  private applyDevice(): void {
    const ctx = this.context as (AudioContext & { setSinkId?: (id: string) => Promise<void> }) | null;
    if (!ctx || this.wantedDevice === this.appliedDevice) return;
    const wanted = this.wantedDevice;
    if (typeof ctx.setSinkId !== 'function') {
      if (wanted) warnOnce('no-sink', 'This webview cannot choose an audio output; using the default output.');
      return;
    }
    this.appliedDevice = wanted;
    ctx.setSinkId(wanted).catch(() => {
      warnOnce(`sink:${wanted}`, `Couldn't use the audio output "${wanted}"; using the default output.`);
      this.appliedDevice = '';
      void ctx.setSinkId?.('').catch(() => {});
    });
  }

  level(): number {
    if (!this.analyser || this.sources.size === 0) return 0;
    this.samples ??= new Float32Array(this.analyser.fftSize);
    this.analyser.getFloatTimeDomainData(this.samples);
    let sum = 0;
    for (const v of this.samples) sum += v * v;
    return Math.sqrt(sum / this.samples.length);
  }

  chime(): Promise<void> {
    const ctx = this.ensure();
    if (!ctx || !this.gain) return Promise.resolve();
    this.pending++;
    this.unlock();
    const out = ctx.createGain();
    out.gain.value = 0.2;
    out.connect(this.gain);
    const begin = ctx.currentTime + 0.02;
    [880, 1_318.5].forEach((freq, i) => {
      const at = begin + i * 0.09;
      const osc = ctx.createOscillator();
      osc.type = 'sine';
      osc.frequency.value = freq;
      const env = ctx.createGain();
      env.gain.setValueAtTime(0.0001, at);
      env.gain.exponentialRampToValueAtTime(1, at + 0.012);
      env.gain.exponentialRampToValueAtTime(0.0001, at + 0.26);
      osc.connect(env);
      env.connect(out);
      osc.start(at);
      osc.stop(at + 0.28);
    });
    const endMs = (begin + 0.09 + 0.28 - ctx.currentTime) * 1000 + 20;
    return new Promise((resolve) =>
      setTimeout(() => {
        out.disconnect();
        this.pending--;
        this.settle(QUIET_LINGER_MS);
        resolve();
      }, endMs),
    );
  }

  // Closes the context `afterMs` from now unless something plays or waits to by then; a later call
  // replaces the wait.
  private settle(afterMs: number): void {
    if (this.idleTimer) clearTimeout(this.idleTimer);
    this.idleTimer = null;
    if (!this.context || this.busy()) return;
    this.idleTimer = setTimeout(() => {
      this.idleTimer = null;
      if (!this.busy()) this.release();
    }, afterMs);
  }

  private busy(): boolean {
    return this.sources.size > 0 || this.pending > 0;
  }

  private release(): void {
    const ctx = this.context;
    if (!ctx) return;
    // The next sound starts at once, not after what was scheduled before.
    this.nextStart = 0;
    this.awake = false;
    this.warming = false;
    if (ctx.state === 'running') void ctx.suspend().catch(() => {});
  }

  // Drops a context that was closed under the player; the next sound opens a new one.
  private forget(): void {
    this.awake = false;
    this.warming = false;
    this.context = null;
    this.gain = null;
    this.analyser = null;
    this.samples = null;
    this.appliedDevice = '';
    this.skipHeld();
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
    this.held = [];
    this.warming = false;
    this.nextStart = 0;
    this.settle(QUIET_LINGER_MS);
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
