import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeCore, type FakeCore } from '../testing/fakeCore';
import { followChatEvents, resetChatStore, useChat } from '../chat/store';
import { sampleConversation } from '../chat/testing/fixtures';
import { resetSettingsStore } from '../stores/settings';
import { resetToasts, useToasts } from '../stores/toasts';
import { setSpeechPlayer, type Player } from './speechPlayer';
import { resetVoiceEngine, start, stop, toggle, useVoiceNotice, useVoiceTurn } from './voiceEngine';
import { resetWakeSuspension } from './wakeSuspension';

let core: FakeCore;

// Plays nothing: every buffer "ends" on the next turn of the event loop.
function silentPlayer(): Player {
  let live = 0;
  return {
    unlock() {},
    decode: async () => ({ duration: 0.5 }) as AudioBuffer,
    schedule(_audio, ended) {
      live++;
      setTimeout(() => {
        live--;
        ended();
      }, 10);
    },
    stop() {},
    setVolume() {},
    playing: () => live > 0,
  };
}

const suspendedCalls = () => core.callsOf('wake_set_suspended').map((c) => c.args.suspended);
const notice = () => useVoiceNotice.getState().notice?.text;
const phase = () => useVoiceTurn.getState().phase;

beforeEach(() => {
  vi.useFakeTimers();
  resetSettingsStore();
  resetChatStore();
  resetToasts();
  resetWakeSuspension();
  resetVoiceEngine();
  setSpeechPlayer(silentPlayer());
  core = installFakeCore({
    commands: {
      voice_capture_start: { value: null },
      voice_capture_cancel: { value: null },
      wake_set_suspended: { value: null },
      voice_capture_stop: { value: { path: '/tmp/mivor-capture-1.wav', durationMs: 2000, peak: 0.4 } },
      stt_transcribe: { value: 'What is on my calendar today?' },
      tts_system: { error: { code: 'tts_failed', message: 'The system voice failed.' } },
    },
    chat: {
      replies: [{ steps: [{ text: 'You have two meetings this morning, both in the office. ' }, { text: 'The first one starts at nine and runs for an hour.' }] }],
    },
  });
  useChat.setState({
    conversations: [sampleConversation('c1')],
    byId: { c1: { ...sampleConversation('c1'), messages: [] } },
    loaded: true,
  });
  followChatEvents();
});

afterEach(() => {
  resetVoiceEngine();
  resetWakeSuspension();
  setSpeechPlayer(null);
  core.uninstall();
  vi.useRealTimers();
});

describe('voice turn', () => {
  it('suspends the wake listener while a turn runs and releases it 700 ms after', async () => {
    await start({ conversationId: 'c1' });
    await vi.advanceTimersByTimeAsync(0);
    // The engine start releases first, then the turn holds.
    expect(suspendedCalls()).toEqual([false, true]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(suspendedCalls()).toEqual([false, true, true]);
    core.reply('voice_capture_stop', { error: { code: 'capture_too_short', message: 'short' } });
    await stop();
    expect(phase()).toBe('idle');
    await vi.advanceTimersByTimeAsync(699);
    expect(suspendedCalls()).toEqual([false, true, true]);
    await vi.advanceTimersByTimeAsync(1);
    expect(suspendedCalls()).toEqual([false, true, true, false]);
  });

  it('ends with "I didn\'t hear anything." after 9 s of levels without speech', async () => {
    await start({ conversationId: 'c1' });
    for (let i = 0; i < 6; i++) core.emit('voice://level', { rms: 0.01, speaking: false });
    await vi.advanceTimersByTimeAsync(8_999);
    expect(phase()).toBe('listening');
    await vi.advanceTimersByTimeAsync(1);
    expect(notice()).toBe("I didn't hear anything.");
    expect(phase()).toBe('idle');
    expect(core.callsOf('voice_capture_cancel').length).toBeGreaterThanOrEqual(2);
  });

  it('keeps listening when too few level events arrived', async () => {
    await start({ conversationId: 'c1' });
    core.emit('voice://level', { rms: 0.01, speaking: false });
    await vi.advanceTimersByTimeAsync(9_500);
    expect(phase()).toBe('listening');
  });

  it.each([
    ['300 ms', { durationMs: 300, peak: 0.5 }],
    ['a peak of 0.01', { durationMs: 2000, peak: 0.01 }],
    ['a peak of 300 as a sample value', { durationMs: 2000, peak: 300 }],
  ])('never transcribes a take of %s', async (_name, take) => {
    core.reply('voice_capture_stop', { value: { path: '/tmp/x.wav', ...take } });
    await start({ conversationId: 'c1' });
    await stop();
    expect(core.callsOf('stt_transcribe')).toHaveLength(0);
    expect(notice()).toBe("I didn't catch that.");
  });

  it('autostop transcribes and sends; two failed sentences end with "Couldn\'t play the voice"', async () => {
    await start({ conversationId: 'c1' });
    core.emit('voice://autostop', {});
    await vi.advanceTimersByTimeAsync(0);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(core.callsOf('stt_transcribe')[0]?.args).toEqual({ path: '/tmp/mivor-capture-1.wav' });
    const sent = core.callsOf('chat_send')[0]?.args.input as { text: string; source: string };
    expect(sent).toMatchObject({ text: 'What is on my calendar today?', source: 'voice' });
    expect(core.callsOf('tts_system').length).toBe(2);
    expect(notice()).toBe("Couldn't play the voice");
    expect(useToasts.getState().toasts.map((t) => t.title)).toContain("Couldn't play Orvo's voice");
    expect(phase()).toBe('error');
    await vi.advanceTimersByTimeAsync(3_000);
    expect(phase()).toBe('idle');
  });

  it('ignores a second toggle within 250 ms', async () => {
    toggle({ conversationId: 'c1' });
    toggle({ conversationId: 'c1' });
    await vi.advanceTimersByTimeAsync(0);
    expect(core.callsOf('voice_capture_start')).toHaveLength(1);
    expect(phase()).toBe('listening');
  });

  it('retries a start refused as busy once after a cancel', async () => {
    core.reply('voice_capture_start', [{ error: { code: 'busy', message: 'x' } }, { value: null }]);
    await start({ conversationId: 'c1' });
    expect(core.callsOf('voice_capture_start')).toHaveLength(2);
    expect(phase()).toBe('listening');
  });
});
