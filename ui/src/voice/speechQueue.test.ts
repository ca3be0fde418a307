import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeCore, type FakeCore } from '../testing/fakeCore';
import { DEFAULT_SETTINGS } from '../stores/settings';
import { setSpeechPlayer, type Player } from './speechPlayer';
import { SpeechQueue } from './speechQueue';
import { talkLabel } from './TalkButton';

let core: FakeCore;
let scheduled: number;

function player(): Player {
  return {
    unlock() {},
    decode: async (bytes) => ({ duration: bytes.byteLength }) as unknown as AudioBuffer,
    schedule(_a, ended) {
      scheduled++;
      queueMicrotask(ended);
    },
    stop() {},
    setVolume() {},
    playing: () => false,
  };
}

const eleven = { ...DEFAULT_SETTINGS.voice.tts, provider: 'elevenlabs' };

beforeEach(() => {
  scheduled = 0;
  setSpeechPlayer(player());
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  core.uninstall();
  setSpeechPlayer(null);
  vi.restoreAllMocks();
});

describe('SpeechQueue', () => {
  it('falls back to the system voice once per queue, and the next queue tries the cloud again', async () => {
    core = installFakeCore({
      commands: {
        tts_eleven: { error: { code: 'eleven_key_missing', message: 'No key' } },
        tts_system: { value: [1, 2, 3] },
      },
    });
    const onFallback = vi.fn();
    const queue = new SpeechQueue(eleven, { allowFallback: true, onFallback });
    queue.push('First sentence.');
    queue.push('Second sentence.');
    queue.end();
    await expect(queue.finished).resolves.toBe('done');
    expect(onFallback).toHaveBeenCalledTimes(1);
    expect(core.callsOf('tts_system').map((c) => c.args.text)).toEqual(['First sentence.', 'Second sentence.']);
    expect(scheduled).toBe(2);
    const cloudTries = core.callsOf('tts_eleven').length;

    const next = new SpeechQueue(eleven, { allowFallback: true });
    next.push('Again.');
    next.end();
    await next.finished;
    expect(core.callsOf('tts_eleven')).toHaveLength(cloudTries + 1);
  });

  it('two failures in a row fail the queue; played pieces stay played', async () => {
    core = installFakeCore({
      commands: {
        tts_system: [{ value: [1] }, { error: { code: 'tts_failed', message: 'boom' } }],
      },
    });
    const queue = new SpeechQueue({ ...eleven, provider: 'system' }, { allowFallback: true });
    queue.push('One.');
    await vi.waitFor(() => expect(scheduled).toBe(1));
    queue.push('Two.');
    queue.push('Three.');
    queue.push('Four.');
    queue.end();
    await expect(queue.finished).rejects.toThrow('boom');
    expect(queue.spokeAny()).toBe(true);
    expect(scheduled).toBe(1);
  });

  it('refuses audio of an unexpected shape', async () => {
    core = installFakeCore({ commands: { tts_system: { value: { not: 'audio' } } } });
    const queue = new SpeechQueue({ ...eleven, provider: 'system' }, { allowFallback: false });
    queue.push('Hello.');
    queue.end();
    await expect(queue.finished).rejects.toThrow('The voice service returned audio in an unexpected format.');
  });
});

describe('talkLabel', () => {
  it.each([
    [true, 'idle', null, 'Talk to Orvo'],
    [true, 'listening', null, 'Stop listening'],
    [true, 'error', null, 'Voice hit a problem — try again'],
    [true, 'error', 'No microphone found', 'No microphone found'],
    [false, 'idle', null, 'Voice is off — turn it on in Settings'],
  ] as const)('%s %s', (enabled, phase, error, want) => {
    expect(talkLabel(enabled, phase, error)).toBe(want);
  });
});
