import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mount, unmountAll } from '../chat/testing/render';
import { applySettingsChanged, resetSettingsStore, useSettings } from '../stores/settings';
import { resetToasts, useToasts } from '../stores/toasts';
import { installFakeCore, type FakeCore, type FakeCoreScript } from '../testing/fakeCore';
import type { VaultEntry } from '../vault/vaultModel';
import { elevenKeyEntry, elevenKeyInput, ELEVENLABS_URL, resetElevenLabsKey } from '../voice/elevenLabsKey';
import { stopSample, toggleSample, useSamplePreview } from '../voice/samplePreview';
import { resetSpeechModels } from '../voice/speechModels';
import { resetVoiceEngine } from '../voice/voiceEngine';
import { resetWakeSuspension, wakeSuspension } from '../voice/wakeSuspension';
import { wakeStatusLine, type WakeStatus } from '../voice/wakeStatus';
import { micTestStep, speakerChoices } from './VoiceDevices';
import { systemVoiceLabel, VoiceSettingsPanel } from './VoiceSettingsPanel';

let core: FakeCore;

const flush = () =>
  act(async () => {
    for (let i = 0; i < 8; i++) await Promise.resolve();
  });

function entry(over: Partial<VaultEntry> = {}): VaultEntry {
  return {
    id: 'e1', kind: 'apiKey', title: 'ElevenLabs', username: null, url: ELEVENLABS_URL, service: 'elevenlabs', email: null,
    aiAccess: 'never', hasSecret: true, hasNotes: false, createdAt: '2026-01-01T00:00:00Z', updatedAt: '2026-01-01T00:00:00Z',
    lastUsedAt: null, ...over,
  };
}

const IDLE_WAKE = { mode: 'off', listening: false, suspended: false, phraseReady: false, message: null };

function start(voice: Record<string, unknown>, commands: FakeCoreScript['commands'] = {}) {
  core = installFakeCore({
    commands: {
      settings_set: { echoArg: 'settings' },
      vault_list: { value: [] },
      whisper_status: { value: { binaryInstalled: true, models: [{ id: 'parakeet-v3', installed: true, sizeMb: 638 }] } },
      audio_input_devices: { value: [{ name: 'Desk Mic', isDefault: true }, { name: 'Headset', isDefault: false }] },
      tts_system_voices: { value: [] },
      eleven_voices: { value: [] },
      wake_status: { value: IDLE_WAKE },
      voice_capture_start: { value: null },
      voice_capture_cancel: { value: null },
      wake_set_suspended: { value: IDLE_WAKE },
      ...commands,
    },
  });
  applySettingsChanged({ voice });
  return mount(<VoiceSettingsPanel />);
}

const button = (root: HTMLElement, name: string) =>
  [...root.querySelectorAll('button')].find((b) => b.textContent === name || b.getAttribute('aria-label') === name) ?? null;

const click = (element: Element | null) => {
  expect(element).not.toBeNull();
  act(() => (element as HTMLElement).click());
};

function typeInto(input: HTMLInputElement, text: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    setter.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

beforeEach(() => {
  resetSettingsStore();
  resetToasts();
  resetSpeechModels();
  resetElevenLabsKey();
  resetWakeSuspension();
});

afterEach(() => {
  unmountAll();
  stopSample();
  resetVoiceEngine();
  core?.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the ElevenLabs key', () => {
  it('is the first ElevenLabs API key, else the first ElevenLabs entry', () => {
    const login = entry({ id: 'l', kind: 'login' });
    const key = entry({ id: 'k' });
    expect(elevenKeyEntry([entry({ id: 'x', service: 'github' }), login, key])?.id).toBe('k');
    expect(elevenKeyEntry([login])?.id).toBe('l');
    expect(elevenKeyEntry([entry({ service: null })])).toBeNull();
  });

  it('keeps an existing entry around the new key and fills what it lacks', () => {
    const old = entry({ kind: 'login', title: '', url: null, username: 'me', aiAccess: 'ask' });
    expect(elevenKeyInput(old, 'sk_new')).toEqual({
      kind: 'login', title: 'ElevenLabs', username: 'me', url: ELEVENLABS_URL, service: 'elevenlabs', email: null, aiAccess: 'ask',
      secret: 'sk_new', notes: null,
    });
    expect(elevenKeyInput(null, 'sk_1')).toMatchObject({ kind: 'apiKey', title: 'ElevenLabs', url: ELEVENLABS_URL, aiAccess: 'never', secret: 'sk_1' });
  });

  it('is saved to the vault, read again, then replaced and removed after a confirmation', async () => {
    const { container } = start(
      { tts: { provider: 'elevenlabs' } },
      {
        vault_list: [{ value: [] }, { value: [entry()] }, { value: [entry({ updatedAt: '2026-02-02T00:00:00Z' })] }, { value: [] }],
        vault_create: { value: entry() },
        vault_update: { value: entry() },
        vault_delete: { value: null },
        eleven_voices: { value: [{ voiceId: 'v1', name: 'Nova', labels: { accent: 'british' }, category: 'premade', previewUrl: null }] },
      },
    );
    await flush();
    expect(core.callsOf('eleven_voices')).toHaveLength(0);
    typeInto(container.querySelector<HTMLInputElement>('.secret-field input')!, '  sk_first  ');
    act(() => container.querySelector('form')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true })));
    await flush();
    expect(core.callsOf('vault_create')[0].args.input).toMatchObject({ kind: 'apiKey', service: 'elevenlabs', secret: 'sk_first' });
    expect(useToasts.getState().toasts[0]).toMatchObject({ title: 'ElevenLabs key saved', description: 'Stored encrypted in your Vault.' });
    expect(core.callsOf('eleven_voices')).toHaveLength(1);
    expect(container.textContent).toContain('Pick a voice — Orvo needs one to speak with ElevenLabs.');

    click(button(container, 'Replace'));
    typeInto(container.querySelector<HTMLInputElement>('.secret-field input')!, 'sk_second');
    act(() => container.querySelector('form')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true })));
    await flush();
    expect(core.callsOf('vault_update')[0].args).toMatchObject({ id: 'e1', input: { secret: 'sk_second', title: 'ElevenLabs' } });
    // A newer entry lists the voices again.
    expect(core.callsOf('eleven_voices')).toHaveLength(2);

    click(button(container, 'Remove'));
    expect(document.body.textContent).toContain('Remove your ElevenLabs key?');
    click(document.querySelector('.modal .primary-button'));
    await flush();
    expect(core.callsOf('vault_delete')[0].args).toEqual({ id: 'e1' });
    expect(useToasts.getState().toasts.map((t) => t.title)).toContain('ElevenLabs key removed');
    expect(container.querySelector('.secret-field')).not.toBeNull();
  });

  it('tells a vault that cannot be read, follows vault changes and tells a removal that failed', async () => {
    const { container } = start(
      { tts: { provider: 'elevenlabs' }, stt: { provider: 'elevenlabs' } },
      { vault_list: { error: { code: 'vault_locked', message: 'The vault is locked.' } }, vault_delete: { error: { code: 'io', message: 'Disk error.' } } },
    );
    await flush();
    expect(container.textContent).toContain("Couldn't read the Vault: The vault is locked.");
    expect(container.textContent).toContain('Add your ElevenLabs key');
    act(() => core.emit('vault://changed', [entry()]));
    expect(container.textContent).not.toContain("Couldn't read the Vault");
    expect(container.textContent).not.toContain('Add your ElevenLabs key');
    click(button(container, 'Remove'));
    click(document.querySelector('.modal .primary-button'));
    await flush();
    expect(useToasts.getState().toasts[0]).toMatchObject({ title: "Couldn't remove the key", description: 'Disk error.' });
    expect(button(container, 'Replace')).not.toBeNull();
  });

  it('marks cloud recognition as needing a key while none is stored', async () => {
    const { container } = start({ stt: { provider: 'elevenlabs' } });
    await flush();
    expect(container.querySelector('[aria-label="Speech recognition"]')!.textContent).toContain('Needs key');
    expect(container.textContent).toContain('Add your ElevenLabs key');
  });
});

describe('the microphone test', () => {
  it.each([
    [0, 1, 1],
    [0, 0.001, 0],
    [0, Math.sqrt(0.001), 0.5],
    [0.5, 0, 0.4],
    [0.9, 0.1, 0.9 * 0.8 + (40 / 60) * 0.2],
  ])('moves the bar from %d with rms %d to %d', (previous, rms, next) => {
    expect(micTestStep(previous, rms)).toBeCloseTo(next, 5);
  });

  it('listens for 12 s with the chosen microphone, shows the level and what it heard, then stops by itself', async () => {
    vi.useFakeTimers();
    const { container } = start({ inputDevice: 'Headset' });
    await flush();
    click(button(container, 'Test'));
    await flush();
    expect(core.callsOf('voice_capture_start')[0].args).toEqual({ device: 'Headset', silenceMs: 12_000, maxMs: 12_000 });
    expect(container.textContent).toContain('Listening… say something.');
    act(() => core.emit('voice://level', { rms: 0.1, speaking: false }));
    expect(Number(container.querySelector('[role="meter"]')!.getAttribute('aria-valuenow'))).toBeCloseTo(0.67, 2);
    act(() => core.emit('voice://level', { rms: 0.1, speaking: true }));
    expect(container.textContent).toContain('Sounds good — Orvo can hear you.');
    expect(container.querySelector('.mic-test-bar.heard')).not.toBeNull();
    act(() => vi.advanceTimersByTime(11_900));
    expect(core.callsOf('voice_capture_cancel')).toHaveLength(0);
    act(() => vi.advanceTimersByTime(100));
    expect(core.callsOf('voice_capture_cancel')).toHaveLength(1);
    expect(button(container, 'Test')).not.toBeNull();
    // Levels after the end move nothing.
    act(() => core.emit('voice://level', { rms: 1, speaking: true }));
    expect(container.querySelector('[role="meter"]')).toBeNull();
  });

  it('stops when the microphone changes, on autostop and on leaving the panel; a start failure shows its message', async () => {
    const { container, unmount } = start({}, {
      voice_capture_start: [{ value: null }, { value: null }, { value: null }, { error: { code: 'mic_busy', message: 'The microphone is busy.' } }],
    });
    await flush();
    click(button(container, 'Test'));
    await flush();
    act(() => applySettingsChanged({ ...useSettings.getState().settings, voice: { ...useSettings.getState().settings.voice, inputDevice: 'Desk Mic' } }));
    expect(core.callsOf('voice_capture_cancel')).toHaveLength(1);
    click(button(container, 'Test'));
    await flush();
    act(() => core.emit('voice://autostop', {}));
    expect(core.callsOf('voice_capture_cancel')).toHaveLength(2);
    click(button(container, 'Test'));
    await flush();
    click(button(container, 'Stop'));
    expect(core.callsOf('voice_capture_cancel')).toHaveLength(3);
    click(button(container, 'Test'));
    await flush();
    expect(container.textContent).toContain('The microphone is busy.');
    click(button(container, 'Test'));
    unmount();
    await flush();
    expect(core.callsOf('voice_capture_cancel')).toHaveLength(3);
  });
});

describe('the speaker', () => {
  it('offers each output, names unlabelled ones and keeps a stored one that is gone', () => {
    expect(speakerChoices([{ deviceId: 'a', label: 'Desk speakers' }, { deviceId: 'b', label: '' }], 'gone').map((c) => c.label)).toEqual([
      'System default',
      'Desk speakers',
      'Speaker 2',
      'Previously chosen speaker (not connected right now)',
    ]);
    expect(speakerChoices([{ deviceId: 'a', label: 'A' }], 'a')).toHaveLength(2);
  });

  it('says the default speaker is used where audio cannot be routed', async () => {
    const { container } = start({});
    await flush();
    expect(container.textContent).toContain('Orvo plays through the system default speaker.');
  });
});

describe('system voices', () => {
  it('are listed with their language and gender, and a tip follows when none is Czech', async () => {
    expect(systemVoiceLabel({ id: 'zlw/cs', name: 'Czech', language: 'cs', gender: 'male' })).toBe('Czech — Czech, male');
    expect(systemVoiceLabel({ id: 'x', name: '', language: '', gender: null })).toBe('x');
    const { container } = start({ tts: { provider: 'system' } }, { tts_system_voices: { value: [{ id: 'gmw/en', name: 'English', language: 'en', gender: null }] } });
    await flush();
    expect(container.textContent).toContain('1 voice installed on this PC');
    expect(container.textContent).toContain('For a native Czech voice');
  });
});

describe('voice samples', () => {
  it('play one at a time, stop on a second press, and hold the wake listener while they play', () => {
    const play = vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(() => Promise.resolve());
    const pause = vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(() => {});
    core = installFakeCore({ commands: { wake_set_suspended: { value: null } } });
    toggleSample('a', 'https://example.test/a.mp3', null);
    expect(useSamplePreview.getState().playing).toBe('a');
    expect(wakeSuspension.held('voice-sample')).toBe(true);
    toggleSample('b', 'https://example.test/b.mp3', null);
    expect(useSamplePreview.getState().playing).toBe('b');
    expect(pause).toHaveBeenCalledTimes(1);
    toggleSample('b', 'https://example.test/b.mp3', null);
    expect(useSamplePreview.getState().playing).toBeNull();
    expect(wakeSuspension.held('voice-sample')).toBe(false);
    void play;
  });

  it('gives every voice with a preview its own play button, chosen or not', async () => {
    vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(() => Promise.resolve());
    vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(() => {});
    const voices = [
      { voiceId: 'v1', name: 'Nova', labels: {}, category: 'premade', previewUrl: 'https://example.test/nova.mp3' },
      { voiceId: 'v2', name: 'Orion', labels: {}, category: 'premade', previewUrl: null },
      { voiceId: 'v3', name: 'Lyra', labels: {}, category: 'premade', previewUrl: 'https://example.test/lyra.mp3' },
    ];
    const { container } = start({ tts: { provider: 'elevenlabs', elevenVoiceId: 'v1' } }, { vault_list: { value: [entry()] }, eleven_voices: { value: voices } });
    await flush();
    const plays = [...container.querySelectorAll('button')].map((b) => b.getAttribute('aria-label')).filter((l) => l?.startsWith('Play a sample'));
    expect(plays).toEqual(['Play a sample of Nova', 'Play a sample of Lyra']);
    click(button(container, 'Play a sample of Lyra'));
    expect(useSamplePreview.getState().playing).toBe('v3');
    expect(button(container, 'Stop the sample of Lyra')).not.toBeNull();
    stopSample();
  });
});

describe('the wake listener status', () => {
  const base = { app: true, enabled: true, mode: 'both', phrase: 'Hey Orvo', error: null as string | null, offlineUnavailable: false };
  const status = (over: Partial<WakeStatus>): WakeStatus => ({ listening: false, suspended: false, phraseReady: true, message: null, ...over });
  it.each<[string, Partial<typeof base> & { status: WakeStatus | null }, string, boolean]>([
    ['outside the app', { app: false, status: null }, 'Desktop app only', false],
    ['voice off', { enabled: false, status: status({ listening: true }) }, 'Voice is off', false],
    ['a failed first poll', { error: 'boom', status: null }, "Couldn't check the listener", false],
    ['no answer yet', { status: null }, 'Starting…', false],
    ['suspended', { status: status({ suspended: true, phraseReady: false }) }, 'Paused', false],
    ['phrase without the model', { mode: 'phrase', status: status({ phraseReady: false, listening: false }) }, 'Needs the offline speech model', true],
    ['claps while the phrase waits', { status: status({ phraseReady: false, listening: true }) }, 'Listening for a double clap', true],
    ['listening with a note', { status: status({ listening: true, message: 'Heard you.' }) }, 'Listening', false],
    ['still starting', { status: status({ message: 'The wake listener is still starting.' }) }, 'Starting…', false],
    ['opening the microphone', { status: status({ message: 'Starting the microphone…' }) }, 'Starting…', false],
    ['a microphone error', { status: status({ message: 'No microphone. Retrying every few seconds…' }) }, 'Microphone unavailable', false],
    // Where the offline engine cannot be set up, nothing offers a download that cannot succeed.
    ['phrase where offline recognition is unavailable', { mode: 'phrase', offlineUnavailable: true, status: status({ phraseReady: false }) }, '“Hey Orvo” can\'t be heard here', false],
    ['claps where offline recognition is unavailable', { offlineUnavailable: true, status: status({ phraseReady: false, listening: true }) }, 'Listening for a double clap', false],
  ])('%s', (_name, over, title, needsModel) => {
    const line = wakeStatusLine({ ...base, ...over });
    expect(line.title).toBe(title);
    expect(line.needsModel === true).toBe(needsModel);
  });

  it('tells what a listening listener waits for in each mode', () => {
    const listening = status({ listening: true });
    expect(wakeStatusLine({ ...base, mode: 'clap', status: listening }).description).toBe('Clap twice, quickly.');
    expect(wakeStatusLine({ ...base, mode: 'phrase', status: listening }).description).toBe('Say “Hey Orvo” — then your request, or wait for the chime.');
    expect(wakeStatusLine({ ...base, status: listening }).description).toBe('Clap twice, or say “Hey Orvo”.');
  });

  it('is polled at once, after 450 ms and then every 1.5 s, restarts on a change and keeps its last answer', async () => {
    vi.useFakeTimers();
    const { container } = start(
      { wake: { mode: 'clap', phrase: 'hey  MIVOR' } },
      {
        wake_status: [
          { value: { ...IDLE_WAKE, mode: 'clap', listening: true } },
          { error: { code: 'x', message: 'gone' } },
        ],
      },
    );
    await flush();
    expect(core.callsOf('wake_status')).toHaveLength(1);
    expect(container.textContent).toContain('Clap twice, quickly.');
    act(() => vi.advanceTimersByTime(449));
    expect(core.callsOf('wake_status')).toHaveLength(1);
    act(() => vi.advanceTimersByTime(1));
    await flush();
    expect(core.callsOf('wake_status')).toHaveLength(2);
    act(() => vi.advanceTimersByTime(1_500));
    expect(core.callsOf('wake_status')).toHaveLength(3);
    await flush();
    expect(container.textContent).toContain('Listening');
    expect(container.textContent).not.toContain("Couldn't check the listener");

    act(() => applySettingsChanged({ ...useSettings.getState().settings, voice: { ...useSettings.getState().settings.voice, wake: { ...useSettings.getState().settings.voice.wake, sensitivity: 'high' } } }));
    expect(core.callsOf('wake_status')).toHaveLength(4);
    act(() => applySettingsChanged({ ...useSettings.getState().settings, voice: { ...useSettings.getState().settings.voice, wake: { ...useSettings.getState().settings.voice.wake, mode: 'off' } } }));
    act(() => vi.advanceTimersByTime(10_000));
    expect(core.callsOf('wake_status')).toHaveLength(4);
  });

  it('where offline recognition cannot be set up, says so once and offers what works instead', async () => {
    const unavailable = { binaryInstalled: false, runtimeAvailable: false, models: [{ id: 'parakeet-v3', installed: false, sizeMb: 638, recommended: false }] };
    const { container } = start(
      { wake: { mode: 'phrase', phrase: 'hey mivor' }, stt: { provider: 'whisper', whisperModel: 'parakeet-v3' } },
      { wake_status: { value: { ...IDLE_WAKE, mode: 'phrase' } }, whisper_status: { value: unavailable } },
    );
    await flush();
    const text = container.textContent ?? '';
    expect(text).toContain("Offline recognition isn't available here");
    expect(text).toContain('Not available on Linux yet.');
    expect(text).toContain('“Hey Orvo” can\'t be heard here');
    expect(text).not.toContain('Recommended');
    expect(text).not.toContain('Settings →');
    for (const name of ['Download', 'Try again', 'Download · 638 MB']) expect(button(container, name)).toBeNull();
    click(button(container, 'Use Orvo cloud'));
    await flush();
    expect(core.callsOf('settings_set').at(-1)?.args.settings).toMatchObject({ voice: { stt: { provider: 'fal' } } });
    click(button(container, 'Use a double clap'));
    await flush();
    expect(core.callsOf('settings_set').at(-1)?.args.settings).toMatchObject({ voice: { wake: { mode: 'clap' } } });
    expect(core.callsOf('whisper_install')).toHaveLength(0);
  });

  it('offers the Parakeet download where the phrase needs it and asks again after the attempt', async () => {
    const { container } = start(
      { wake: { mode: 'phrase', phrase: 'hey mivor' }, stt: { provider: 'fal' } },
      {
        wake_status: { value: { ...IDLE_WAKE, mode: 'phrase' } },
        whisper_status: { value: { binaryInstalled: false, models: [{ id: 'parakeet-v3', installed: false, sizeMb: 638 }] } },
        whisper_install: { error: { code: 'download_not_found', message: 'Not on Linux yet.' } },
      },
    );
    await flush();
    expect(container.textContent).toContain('Needs the offline speech model');
    expect(container.textContent).toContain('“Hey Orvo” is recognized on this PC by Parakeet v3');
    const before = core.callsOf('wake_status').length;
    click(button(container, 'Download · 638 MB'));
    await flush();
    expect(core.callsOf('whisper_install')[0].args).toEqual({ model: 'parakeet-v3' });
    expect(core.callsOf('wake_status').length).toBeGreaterThan(before);
    expect(button(container, 'Try again')).not.toBeNull();
  });
});
