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

// Its clock runs with the (fake) timers while it runs. `wakeStall` makes a resumed context keep its
// clock standing that long and then jump, as a web view's does while it starts rendering again.
class FakeContext {
  static made: FakeContext[] = [];
  static wakeStall = { ms: 0, jump: 0 };
  private current: AudioContextState = 'running';
  private clock = 0;
  private standing = 0;
  private since: number | null = Date.now();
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
      const { ms, jump } = FakeContext.wakeStall;
      this.standing = this.clock;
      this.clock += jump;
      this.since = Date.now() + ms;
    }
    this.current = state;
  }
  get currentTime(): number {
    if (this.since === null || Date.now() < this.since) return this.standing;
    return this.clock + (Date.now() - this.since) / 1_000;
  }
  createGain = () => new FakeNode();
  createAnalyser = () => new FakeNode();
  createOscillator = () => new FakeNode();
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
  FakeContext.wakeStall = { ms: 0, jump: 0 };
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
    await vi.advanceTimersByTimeAsync(400);
    expect(FakeContext.made).toEqual([first]);
    expect(first.state).toBe('running');
    expect(first.sources[2].startedAt).toBeGreaterThan(first.currentTime - 0.4);
    expect(first.sources[2].startedAt).toBeLessThan(first.currentTime);
    expect(player.playing()).toBe(true);
  });

  it('opens a new output when the one it had was closed under it', async () => {
    const player = new SpeechPlayer();
    player.unlock();
    FakeContext.made[0].state = 'closed';
    player.schedule(audio, () => {});
    await vi.advanceTimersByTimeAsync(400);
    expect(FakeContext.made).toHaveLength(2);
    expect(FakeContext.made[1].sources[0].startedAt).toBeLessThan(0.4);
  });

  // Speech started on the clock read before a resumed output rendered again is lost, or played over the
  // sentence after it: it waits until the clock has run a short silence, then the sentences play in turn.
  it('starts speech on a resumed output once its clock has run, one sentence after another', async () => {
    const player = new SpeechPlayer();
    player.unlock();
    await vi.advanceTimersByTimeAsync(5_000);
    const output = FakeContext.made[0];
    expect(output.state).toBe('suspended');

    FakeContext.wakeStall = { ms: 300, jump: 4 };
    const stood = output.currentTime;
    const ended = vi.fn();
    player.schedule({ duration: 0.8 } as AudioBuffer, ended);
    await vi.advanceTimersByTimeAsync(50);
    player.schedule({ duration: 1.2 } as AudioBuffer, ended);
    await vi.advanceTimersByTimeAsync(1_000);
    const [first, second] = output.sources.map((s) => s.startedAt ?? -1);
    expect(first).toBeGreaterThanOrEqual(stood + 4.25);
    expect(second).toBeCloseTo(first + 0.8, 6);
    expect(ended).not.toHaveBeenCalled();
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
