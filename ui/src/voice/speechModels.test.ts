import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { recognitionChoice } from '../settings/VoiceSettingsPanel';
import { installFakeCore, type FakeCore } from '../testing/fakeCore';
import { followDownloads, formatMb, resetSpeechModels, shownDownload, useSpeechModels, wakePhraseLabel } from './speechModels';

let core: FakeCore;
beforeEach(() => {
  resetSpeechModels();
  core = installFakeCore({ commands: { whisper_install: { pending: true } } });
});
afterEach(() => {
  resetSpeechModels();
  core.uninstall();
});

describe('voice settings helpers', () => {
  it.each([
    ['hey mivor', 'Hey Orvo'],
    ['  HEY    Mivor ', 'Hey Orvo'],
    ['hej mivor', 'Hey Orvo'],
    ['', 'Hey Orvo'],
    ['  ok   computer ', 'Ok computer'],
  ])('shows the wake phrase %j as %j', (phrase, shown) => {
    expect(wakePhraseLabel(phrase)).toBe(shown);
  });

  it('derives one recognition choice from the settings', () => {
    expect(recognitionChoice({ provider: 'whisper', whisperModel: 'parakeet-v3' })).toBe('parakeet');
    expect(recognitionChoice({ provider: 'whisper', whisperModel: 'large-v3-turbo' })).toBe('whisper-turbo');
    expect(recognitionChoice({ provider: 'whisper', whisperModel: 'small' })).toBe('model:small');
    expect(recognitionChoice({ provider: 'elevenlabs', whisperModel: 'small' })).toBe('elevenlabs');
    expect([formatMb(638), formatMb(1_023.6), formatMb(1_024), formatMb(2_150)]).toEqual(['638 MB', '1024 MB', '1.0 GB', '2.1 GB']);
  });

  it('runs one install at a time and keeps only its progress', async () => {
    followDownloads();
    core.emit('download://progress', { id: 'early', label: 'x', received: 1, total: null, done: false, error: null });
    expect(useSpeechModels.getState().downloads).toEqual({});
    const first = useSpeechModels.getState().install('parakeet-v3');
    expect(await useSpeechModels.getState().install('base')).toBe(false);
    core.emit('download://progress', { id: 'whisper-runtime', label: 'Runtime', received: 5, total: 10, done: true, error: null });
    core.emit('download://progress', { id: 'whisper-model:parakeet-v3', label: 'Model', received: 1, total: null, done: false, error: null });
    expect(shownDownload(useSpeechModels.getState().downloads)?.id).toBe('whisper-model:parakeet-v3');
    expect(core.callsOf('whisper_install').map((c) => c.args)).toEqual([{ model: 'parakeet-v3' }]);
    void first;
  });
});

describe('ElevenLabs voice descriptions', () => {
  it('joins the labels in order, without duplicates, then a non-premade category, four parts at most', async () => {
    const { elevenDescription } = await import('../settings/VoiceSettingsPanel');
    expect(
      elevenDescription({
        voiceId: 'a',
        name: 'A',
        category: 'cloned',
        labels: { use_case: 'narrative_story', accent: 'british', gender: 'female', age: 'young', description: 'british' },
      }),
    ).toBe('british · female · young · narrative story');
    expect(elevenDescription({ voiceId: 'b', name: 'B', category: 'premade', labels: { accent: 'american' } })).toBe('american');
    expect(elevenDescription({ voiceId: 'c', name: 'C', category: 'cloned', labels: {} })).toBe('cloned');
  });
});
