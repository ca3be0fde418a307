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

class FakeContext {
  static made: FakeContext[] = [];
  state: AudioContextState = 'running';
  currentTime = 0;
  destination = new FakeNode();
  sources: FakeNode[] = [];
  constructor() {
    FakeContext.made.push(this);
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
    await vi.advanceTimersByTimeAsync(60_000);
    expect(running()).toHaveLength(1);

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
    await vi.advanceTimersByTimeAsync(0);
    expect(FakeContext.made).toEqual([first]);
    expect(first.state).toBe('running');
    expect(first.sources[2].startedAt).toBeLessThan(0.1);
    expect(player.playing()).toBe(true);
  });

  it('opens a new output when the one it had was closed under it', async () => {
    const player = new SpeechPlayer();
    player.unlock();
    FakeContext.made[0].state = 'closed';
    player.schedule(audio, () => {});
    expect(FakeContext.made).toHaveLength(2);
    expect(FakeContext.made[1].sources[0].startedAt).toBeLessThan(0.1);
  });
});
