import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeCore, type FakeCore } from '../testing/fakeCore';
import { followChatEvents, resetChatStore, useChat } from '../chat/store';
import { sampleConversation } from '../chat/testing/fixtures';
import { deepMerge, resetSettingsStore, useSettings, type DeepPartial, type Settings } from '../stores/settings';
import { useRouter } from '../stores/router';
import { resetToasts, useToasts } from '../stores/toasts';
import { setSpeechPlayer, type Player } from './speechPlayer';
import {
  chooseTarget,
  preview,
  previewLanguage,
  resetVoiceEngine,
  sendText,
  speak,
  start,
  stop,
  systemVoices,
  toggle,
  useVoiceNotice,
  useVoiceTurn,
  wake,
} from './voiceEngine';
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

function setSettings(patch: DeepPartial<Settings>): void {
  useSettings.setState({ settings: deepMerge(useSettings.getState().settings, patch) });
}

const WAV = { value: [82, 73, 70, 70, 0, 0, 0, 0] };
const toastTitles = () => useToasts.getState().toasts.map((t) => t.title);
const sentInputs = () => core.callsOf('chat_send').map((c) => c.args.input as Record<string, unknown>);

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
  useRouter.setState({ route: { name: 'home' }, history: [] });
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

  it('keeps a take that could not reach recognition and sends it when the owner tries again', async () => {
    core.reply('stt_transcribe', [
      { error: { code: 'fal_network', message: 'Couldn\'t reach fal.ai: Orvo Cloud is not available. Check your connection.' } },
      { value: 'What is on my calendar today?' },
    ]);
    await start({ conversationId: 'c1' });
    await stop();
    expect(notice()).toBe("Couldn't transcribe — your recording is kept");
    const retry = useToasts.getState().toasts.find((t) => t.title === "Couldn't transcribe what you said");
    expect(retry?.action?.label).toBe('Try again');
    // Still there long after the short notice has gone.
    await vi.advanceTimersByTimeAsync(10_000);
    expect(phase()).toBe('idle');
    expect(toastTitles()).toContain("Couldn't transcribe what you said");
    retry!.action!.onClick();
    await vi.advanceTimersByTimeAsync(0);
    expect(core.callsOf('stt_transcribe').map((c) => c.args.path)).toEqual(['/tmp/mivor-capture-1.wav', '/tmp/mivor-capture-1.wav']);
    expect(sentInputs()[0]).toMatchObject({ text: 'What is on my calendar today?', source: 'voice' });
  });

  it('offers no retry when no retry can help', async () => {
    core.reply('stt_transcribe', { error: { code: 'eleven_key_missing', message: 'No key.' } });
    await start({ conversationId: 'c1' });
    await stop();
    expect(toastTitles()).not.toContain("Couldn't transcribe what you said");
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

  it('a wake with a command sends it without listening; a second wake within 1.5 s is ignored', async () => {
    setSettings({ voice: { wake: { mode: 'always', chime: false } } });
    wake('what time is it');
    wake('and the weather');
    await vi.advanceTimersByTimeAsync(0);
    expect(core.callsOf('voice_capture_start')).toHaveLength(0);
    expect(sentInputs().map((i) => i.text)).toEqual(['what time is it']);
    expect(sentInputs()[0]).toMatchObject({ source: 'voice' });
    expect(core.callsOf('plugin:window|show')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1_500);
    resetChatStore();
    wake(null);
    await vi.advanceTimersByTimeAsync(259);
    expect(core.callsOf('voice_capture_start')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(core.callsOf('voice_capture_start')).toHaveLength(1);
  });

  it('ignores a wake while the wake mode is off', async () => {
    wake('hello');
    await vi.advanceTimersByTimeAsync(300);
    expect(core.callsOf('chat_send')).toHaveLength(0);
    expect(core.callsOf('voice_capture_start')).toHaveLength(0);
  });

  it('sendText with nothing left after cleaning listens instead', async () => {
    await sendText('[music]', { conversationId: 'c1' });
    expect(phase()).toBe('listening');
    expect(core.callsOf('chat_send')).toHaveLength(0);
  });

  it.each([
    ['always', 'typed', true],
    ['voice', 'typed', false],
    ['never', 'typed', false],
  ])('with speakReplies "%s" a reply to a %s message is spoken: %s', async (speakReplies, _source, spoken) => {
    setSettings({ voice: { speakReplies, tts: { provider: 'system' } } });
    core.reply('tts_system', WAV);
    resetVoiceEngine();
    await import('./voiceEngine').then((m) => m.startEngine());
    await useChat.getState().send({ conversationId: 'c1', text: 'hello', source: 'text' });
    await vi.advanceTimersByTimeAsync(2_000);
    expect(core.callsOf('tts_system').length > 0).toBe(spoken);
  });

  it('a voice turn with speakReplies "never" still sends and waits for the reply, silently', async () => {
    setSettings({ voice: { speakReplies: 'never' } });
    await start({ conversationId: 'c1' });
    await stop();
    expect(phase()).toBe('thinking');
    await vi.advanceTimersByTimeAsync(2_000);
    expect(core.callsOf('tts_fal')).toHaveLength(0);
    expect(core.callsOf('tts_system')).toHaveLength(0);
    expect(phase()).toBe('idle');
  });

  it('falls back from a failing ElevenLabs to the system voice with one toast, and tries ElevenLabs again next reply', async () => {
    setSettings({ voice: { tts: { provider: 'elevenlabs' } } });
    core.reply('tts_eleven', { error: { code: 'eleven_key_missing', message: 'No key.' } });
    core.reply('tts_system', WAV);
    await sendText('first question', { conversationId: 'c1' });
    await vi.advanceTimersByTimeAsync(2_000);
    expect(core.callsOf('tts_eleven')).toHaveLength(1);
    expect(core.callsOf('tts_system').length).toBe(2);
    expect(toastTitles().filter((t) => t === "ElevenLabs isn't connected")).toHaveLength(1);
    expect(phase()).toBe('idle');
    useToasts.setState({ toasts: [] });
    await sendText('second question', { conversationId: 'c1' });
    await vi.advanceTimersByTimeAsync(2_000);
    expect(core.callsOf('tts_eleven')).toHaveLength(2);
    expect(toastTitles()).not.toContain("ElevenLabs isn't connected");
  });

  it('opening another conversation while a reply is spoken stops the speech but not the reply', async () => {
    core.reply('tts_system', WAV);
    setSettings({ voice: { tts: { provider: 'system' } } });
    useChat.setState({ conversations: [sampleConversation('c1'), sampleConversation('c2')] });
    await sendText('tell me a story', { conversationId: 'c1' });
    await vi.advanceTimersByTimeAsync(0);
    expect(phase()).not.toBe('idle');
    useRouter.getState().go({ name: 'chat', conversationId: 'c2' });
    expect(phase()).toBe('idle');
    expect(core.callsOf('chat_stop')).toHaveLength(0);
  });

  it('continues the remembered voice conversation for 30 minutes, then starts a new one', async () => {
    await sendText('first', { conversationId: 'c1' });
    await vi.advanceTimersByTimeAsync(2_000);
    resetVoiceEngine();
    useVoiceTurn.setState({ conversationId: 'c1' });
    expect(chooseTarget()).toEqual({ conversationId: null, projectId: null });
    await sendText('from home');
    await vi.advanceTimersByTimeAsync(2_000);
    const remembered = useVoiceTurn.getState().conversationId;
    expect(remembered).not.toBeNull();
    expect(chooseTarget().conversationId).toBe(remembered);
    useRouter.getState().go({ name: 'project', projectId: 'p9' });
    expect(chooseTarget()).toEqual({ conversationId: null, projectId: 'p9' });
    useRouter.getState().go({ name: 'home' });
    vi.advanceTimersByTime(1_800_001);
    expect(chooseTarget().conversationId).toBeNull();
  });

  it('speak refuses while voice is off or a turn is running, and speaks a whole text otherwise', async () => {
    core.reply('tts_system', WAV);
    setSettings({ voice: { tts: { provider: 'system' } } });
    await start({ conversationId: 'c1' });
    await expect(speak('Wake up.')).rejects.toMatchObject({ code: 'voice_busy' });
    resetVoiceEngine();
    const done = speak('Wake up. It is seven o’clock.');
    await vi.advanceTimersByTimeAsync(1_000);
    await done;
    expect(core.callsOf('tts_system').map((c) => c.args.text)).toEqual(['Wake up.', 'It is seven o’clock.']);
    expect(phase()).toBe('idle');
    setSettings({ voice: { enabled: false } });
    await expect(speak('Hi.')).rejects.toMatchObject({ code: 'voice_disabled' });
  });

  it('a preview speaks the sample in the chosen voice\'s language without falling back', async () => {
    core.reply('tts_system_voices', {
      value: [
        { id: 'en/en-gb', name: 'English', language: 'en-gb', gender: 'male' },
        { id: 'zlw/cs', name: 'Czech', language: 'cs', gender: null },
        { id: 'de', name: 'German', language: 'de', gender: null },
      ],
    });
    expect((await systemVoices()).map((v) => v.id)).toEqual(['zlw/cs', 'en/en-gb', 'de']);
    const tts = { ...useSettings.getState().settings.voice.tts, provider: 'system', systemVoice: 'zlw/cs' };
    expect(previewLanguage(tts)).toBe('cs');
    expect(previewLanguage({ ...tts, systemVoice: 'en/en-gb' })).toBe('en');
    setSettings({ personality: { language: 'cs' } });
    expect(previewLanguage({ ...tts, provider: 'fal' })).toBe('cs');
    core.reply('tts_fal', { error: { code: 'fal_failed', message: 'down' } });
    const sample = preview({ ...tts, provider: 'fal' }).catch((failure: unknown) => failure);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(await sample).toMatchObject({ code: 'fal_failed' });
    expect(core.callsOf('tts_system')).toHaveLength(0);
  });
});
