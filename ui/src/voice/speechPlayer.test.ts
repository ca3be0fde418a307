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

const open = () => FakeContext.made.filter((c) => c.state !== 'closed');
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
  ])('is closed once $what', async ({ act }) => {
    const player = new SpeechPlayer();
    act(player);
    expect(open()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(FakeContext.made).toHaveLength(1);
    expect(open()).toEqual([]);
  });

  it('stays open while speech plays and closes a while after its end', async () => {
    const player = new SpeechPlayer();
    const ended = vi.fn();
    player.schedule(await player.decode(new ArrayBuffer(8)), ended);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(open()).toHaveLength(1);

    FakeContext.made[0].sources[0].onended?.();
    expect(ended).toHaveBeenCalledOnce();
    await vi.advanceTimersByTimeAsync(5_000);
    // A reply that follows soon plays on the same stream.
    expect(open()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(open()).toEqual([]);
  });

  it('opens a new output for the next sound and plays it at once, not after the closed one\'s schedule', async () => {
    const player = new SpeechPlayer();
    player.schedule(audio, () => {});
    player.schedule(audio, () => {});
    const first = FakeContext.made[0];
    first.sources.forEach((s) => s.onended?.());
    await vi.advanceTimersByTimeAsync(60_000);
    expect(first.state).toBe('closed');

    player.schedule(audio, () => {});
    expect(FakeContext.made).toHaveLength(2);
    const second = FakeContext.made[1];
    expect(second.sources[0].startedAt).toBeLessThan(0.1);
    expect(player.playing()).toBe(true);
  });
});
