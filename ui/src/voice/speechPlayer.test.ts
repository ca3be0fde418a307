import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SpeechPlayer } from './speechPlayer';

// Just enough of Web Audio to see which contexts are open and what was started when.
class FakeParam {
  value = 1;
  setValueAtTime() {}
  setTargetAtTime() {}
  exponentialRampToValueAtTime() {}
}

class FakeNode {
  gain = new FakeParam();
  frequency = new FakeParam();
  type = '';
  fftSize = 1_024;
  smoothingTimeConstant = 0;
  buffer: unknown = null;
  startedAt: number | null = null;
  onended: (() => void) | null = null;
  connect() {}
  disconnect() {}
  start(at = 0) {
    this.startedAt = at;
  }
  stop() {}
  getFloatTimeDomainData() {}
}

// Its clock runs with the (fake) timers while it runs. `wakeStall` makes a resumed context's clock run
// `run` ms, then stand `ms` and jump ahead by `jump`, as a web view's does while its new stream starts.
class FakeContext {
  static made: FakeContext[] = [];
  static wakeStall = { run: 0, ms: 0, jump: 0 };
  private current: AudioContextState = 'running';
  private clock = 0;
  private standing = 0;
  private since: number | null = Date.now();
  private stall: { from: number; until: number; jump: number } | null = null;
  undertones: FakeNode[] = [];
  destination = new FakeNode();
  sources: FakeNode[] = [];
  constructor() {
    FakeContext.made.push(this);
  }
  get state(): AudioContextState {
    return this.current;
  }
  set state(state: AudioContextState) {
    if (state !== 'running') {
      this.clock = this.currentTime;
      this.standing = this.clock;
      this.since = null;
    } else if (this.current !== 'running') {
      const { run, ms, jump } = FakeContext.wakeStall;
      this.standing = this.clock;
      this.since = Date.now();
      this.stall = ms || jump ? { from: Date.now() + run, until: Date.now() + run + ms, jump } : null;
    }
    this.current = state;
  }
  get currentTime(): number {
    if (this.since === null) return this.standing;
    const now = Date.now();
    const stall = this.stall;
    if (!stall || now < stall.from) return this.clock + (now - this.since) / 1_000;
    const atStand = this.clock + (stall.from - this.since) / 1_000;
    if (now < stall.until) return atStand;
    return atStand + stall.jump + (now - stall.until) / 1_000;
  }
  createGain = () => new FakeNode();
  createAnalyser = () => new FakeNode();
  createOscillator = () => new FakeNode();
  createConstantSource = () => {
    const node = Object.assign(new FakeNode(), { offset: new FakeParam() });
    this.undertones.push(node);
    return node;
  };
  createBufferSource = () => {
    const node = new FakeNode();
    this.sources.push(node);
    return node;
  };
  decodeAudioData = async () => ({ duration: 2 }) as AudioBuffer;
  resume = async () => {
    this.state = 'running';
  };
  suspend = async () => {
    this.state = 'suspended';
  };
  close = async () => {
    this.state = 'closed';
  };
}

const running = () => FakeContext.made.filter((c) => c.state === 'running');
const audio = { duration: 2 } as AudioBuffer;

beforeEach(() => {
  FakeContext.made = [];
  FakeContext.wakeStall = { run: 0, ms: 0, jump: 0 };
  vi.useFakeTimers();
  vi.stubGlobal('AudioContext', FakeContext);
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('the speech output', () => {
  it.each([
    { what: 'the wake chime has played', act: (p: SpeechPlayer) => void p.chime() },
    { what: 'listening began and was cancelled', act: (p: SpeechPlayer) => (p.unlock(), p.stop()) },
    { what: 'listening began and nothing was said back', act: (p: SpeechPlayer) => p.unlock() },
  ])('gives its stream up once $what', async ({ act }) => {
    const player = new SpeechPlayer();
    act(player);
    expect(running()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(FakeContext.made).toHaveLength(1);
    expect(running()).toEqual([]);
    expect(FakeContext.made[0].state).toBe('suspended');
  });

  it('keeps running while speech plays and is suspended a while after its end', async () => {
    const player = new SpeechPlayer();
    const ended = vi.fn();
    player.schedule(await player.decode(new ArrayBuffer(8)), ended);
    await vi.advanceTimersByTimeAsync(1_500);
    expect(running()).toHaveLength(1);
    expect(FakeContext.made[0].sources[0].startedAt).not.toBeNull();

    FakeContext.made[0].sources[0].onended?.();
    expect(ended).toHaveBeenCalledOnce();
    await vi.advanceTimersByTimeAsync(5_000);
    // A reply that follows soon plays on the same stream.
    expect(running()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(running()).toEqual([]);
  });

  // A context opened after an earlier one was closed may never start in the web view: the output is resumed.
  it('resumes the same output for the next sound and plays it at once, not after the earlier schedule', async () => {
    const player = new SpeechPlayer();
    player.schedule(audio, () => {});
    player.schedule(audio, () => {});
    const first = FakeContext.made[0];
    first.sources.forEach((s) => s.onended?.());
    await vi.advanceTimersByTimeAsync(60_000);
    expect(first.state).toBe('suspended');

    player.schedule(audio, () => {});
    await vi.advanceTimersByTimeAsync(1_000);
    expect(FakeContext.made).toEqual([first]);
    expect(first.state).toBe('running');
    expect(first.sources[2].startedAt).toBeGreaterThan(first.currentTime - 1);
    expect(first.sources[2].startedAt).toBeLessThan(first.currentTime);
    expect(player.playing()).toBe(true);
  });

  it('opens a new output when the one it had was closed under it', async () => {
    const player = new SpeechPlayer();
    player.unlock();
    FakeContext.made[0].state = 'closed';
    player.schedule(audio, () => {});
    await vi.advanceTimersByTimeAsync(1_000);
    expect(FakeContext.made).toHaveLength(2);
    expect(FakeContext.made[1].sources[0].startedAt).toBeLessThan(1);
  });

  // The web view's new stream makes its clock stand and then jump over what the sound server skipped: speech
  // started before the catch-up is lost. It waits until the clock has kept step again, then plays in turn.
  it.each([
    { what: 'stands a second after its first tenth and jumps over it', stall: { run: 80, ms: 1_200, jump: 1.2 } },
    { what: 'stands at once and jumps further than it stood', stall: { run: 0, ms: 300, jump: 4 } },
    { what: 'runs steadily from its resume', stall: { run: 0, ms: 0, jump: 0 } },
  ])('starts speech on a resumed output whose clock $what once it has kept step, sentence after sentence', async ({ stall }) => {
    const player = new SpeechPlayer();
    player.unlock();
    await vi.advanceTimersByTimeAsync(5_000);
    const output = FakeContext.made[0];
    expect(output.state).toBe('suspended');

    FakeContext.wakeStall = stall;
    const resumedAt = output.currentTime;
    const ended = vi.fn();
    player.schedule({ duration: 0.8 } as AudioBuffer, ended);
    await vi.advanceTimersByTimeAsync(50);
    player.schedule({ duration: 1.2 } as AudioBuffer, ended);
    await vi.advanceTimersByTimeAsync(2_500);
    const [first, second] = output.sources.map((s) => s.startedAt ?? -1);
    // The clock where it caught up, and half a second of running after it.
    const caughtUp = resumedAt + stall.run / 1_000 + stall.jump;
    expect(first).toBeGreaterThanOrEqual(caughtUp + 0.5);
    expect(first).toBeLessThan(caughtUp + 0.6);
    expect(second).toBeCloseTo(first + 0.8, 6);
    expect(ended).not.toHaveBeenCalled();
  });

  it('starts speech on an output whose clock never runs steadily within a few seconds of its first move', async () => {
    const player = new SpeechPlayer();
    player.unlock();
    await vi.advanceTimersByTimeAsync(5_000);
    const output = FakeContext.made[0];
    // Under load: the clock moves in steps of 100 ms, each after standing as long.
    const started = Date.now();
    Object.defineProperty(output, 'currentTime', { get: () => Math.floor((Date.now() - started) / 100) * 0.1 });
    player.schedule(audio, () => {});
    await vi.advanceTimersByTimeAsync(2_500);
    expect(output.sources[0].startedAt).toBeNull();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(output.sources[0].startedAt).not.toBeNull();
  });

  it('carries a signal below hearing on every output it opens, from its start', () => {
    const player = new SpeechPlayer();
    player.unlock();
    const [undertone] = FakeContext.made[0].undertones;
    expect(undertone.startedAt).toBe(0);
    expect((undertone as unknown as { offset: FakeParam }).offset.value).toBeGreaterThan(0);
    expect((undertone as unknown as { offset: FakeParam }).offset.value).toBeLessThan(2 ** -23);
  });

  // A reply's first words are with the voice while the output wakes, so the wake takes none of their time.
  it('wakes the output when speech is on its way, and plays it at once when it comes', async () => {
    const player = new SpeechPlayer();
    player.unlock();
    await vi.advanceTimersByTimeAsync(5_000);
    const output = FakeContext.made[0];
    FakeContext.wakeStall = { run: 80, ms: 1_200, jump: 1.2 };
    player.warm();
    expect(output.state).toBe('running');
    await vi.advanceTimersByTimeAsync(2_000);
    const now = output.currentTime;
    player.schedule(audio, () => {});
    expect(output.sources[0].startedAt).toBeCloseTo(now + 0.03, 6);
  });

  it('gives a warmed output up again when the speech never comes', async () => {
    const player = new SpeechPlayer();
    player.warm();
    await vi.advanceTimersByTimeAsync(25_000);
    expect(FakeContext.made[0].state).toBe('suspended');
  });

  it('lets speech go unheard when the output does not come back', async () => {
    const player = new SpeechPlayer();
    player.unlock();
    await vi.advanceTimersByTimeAsync(5_000);
    const output = FakeContext.made[0];
    output.resume = () => new Promise<void>(() => {});
    const ended = vi.fn();
    player.schedule(audio, ended);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(ended).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(8_000);
    expect(ended).toHaveBeenCalledOnce();
    expect(output.sources[0].startedAt).toBeNull();
    expect(player.playing()).toBe(false);
  });
});
