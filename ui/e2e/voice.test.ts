import { mkdirSync } from 'node:fs';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { FakeChatReply } from '../src/chat/testing/fakeChat';
import type { FakeCoreScript } from '../src/testing/fakeCore';
import { CLAUDE_READY, callsOf, startHarness, type Harness } from './harness';

const shotDir = new URL('./.out/', import.meta.url).pathname;

// 0.2 s of a quiet 440 Hz tone as a 16 kHz mono WAV, as bytes the page decodes.
function toneWav(): number[] {
  const samples = 3_200;
  const bytes = new Uint8Array(44 + samples * 2);
  const view = new DataView(bytes.buffer);
  const text = (at: number, s: string) => [...s].forEach((c, i) => view.setUint8(at + i, c.charCodeAt(0)));
  text(0, 'RIFF');
  view.setUint32(4, 36 + samples * 2, true);
  text(8, 'WAVEfmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, 16_000, true);
  view.setUint32(28, 32_000, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  text(36, 'data');
  view.setUint32(40, samples * 2, true);
  for (let i = 0; i < samples; i++) view.setInt16(44 + i * 2, Math.round(3_000 * Math.sin((2 * Math.PI * 440 * i) / 16_000)), true);
  return [...bytes];
}

function desktop(replies: FakeChatReply[], voice: Record<string, unknown> = {}, extra: FakeCoreScript['commands'] = {}): FakeCoreScript {
  return {
    label: 'main',
    chat: { replies },
    commands: {
      app_info: { value: { version: '0.3.0', platform: 'linux', startHidden: false, mcpPort: null } },
      settings_get: { value: { startup: { animation: 'off' }, voice: { tts: { provider: 'system' }, ...voice } } },
      claude_status: { value: CLAUDE_READY },
      conversations_list: { value: [] },
      projects_list: { value: [] },
      voice_capture_start: { value: null },
      voice_capture_cancel: { value: null },
      voice_capture_stop: { value: { path: '/tmp/orvo-voice/mivor-capture-1.wav', durationMs: 1800, peak: 0.4 } },
      stt_transcribe: { value: 'What is on my calendar today?' },
      wake_set_suspended: { value: null },
      tts_system: { value: toneWav() },
      ...extra,
    },
  };
}

const REPLY: FakeChatReply = {
  steps: [
    { text: 'You have two meetings this morning. ', delayMs: 150 },
    { text: 'The first one starts at nine.', delayMs: 150 },
  ],
  endDelayMs: 100,
};

let harness: Harness;
beforeAll(async () => {
  mkdirSync(shotDir, { recursive: true });
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.close();
});

const emit = (page: Page, event: string, payload: unknown) =>
  page.evaluate(([e, p]) => window.__fakeCore!.emit(e as string, p), [event, payload] as const);

async function openHome(script: FakeCoreScript, clock?: Date) {
  const { page } = await harness.open({ script, width: 1280, height: 860, clock });
  await page.locator('.home-headline').waitFor();
  return page;
}

describe('voice turn', () => {
  it('listens from the talk button, sends the transcript and speaks the reply with the system voice', async () => {
    const page = await openHome(desktop([REPLY]));
    await page.locator('.composer-talk').click();
    await page.locator('.voice-overlay', { hasText: 'Listening…' }).waitFor();
    await expect.poll(() => callsOf(page, 'voice_capture_start')).toEqual([{ device: null, silenceMs: 1200, maxMs: 30000 }]);
    await expect.poll(() => page.locator('.composer-talk').getAttribute('aria-label')).toBe('Stop listening');

    await emit(page, 'voice://autostop', {});
    await page.waitForFunction(() => window.__fakeCore!.callsOf('tts_system').length >= 2, undefined, { timeout: 10_000 });
    await expect.poll(() => callsOf(page, 'stt_transcribe')).toEqual([{ path: '/tmp/orvo-voice/mivor-capture-1.wav' }]);
    const sent = (await callsOf(page, 'chat_send'))[0].input as Record<string, unknown>;
    expect(sent).toMatchObject({ text: 'What is on my calendar today?', source: 'voice' });
    const spoken = (await callsOf(page, 'tts_system')).map((a) => a.text);
    expect(spoken).toEqual(['You have two meetings this morning.', 'The first one starts at nine.']);
    // The voice send stays on the home page.
    await expect.poll(() => page.locator('.home-headline').count()).toBe(1);

    await page.locator('.voice-overlay').waitFor({ state: 'detached', timeout: 10_000 });
    await page.waitForFunction(() => {
      const calls = window.__fakeCore!.callsOf('wake_set_suspended').map((c) => c.args.suspended);
      return calls.includes(true) && calls[calls.length - 1] === false;
    });
    await expect.poll(() => page.locator('.composer-talk').getAttribute('aria-label')).toBe('Talk to Orvo');
  });

  it('ends with "I didn\'t hear anything." after 9 s of levels without speech', async () => {
    const page = await openHome(desktop([REPLY]), new Date('2026-03-11T09:00:00Z'));
    await page.locator('.composer-talk').click();
    await page.locator('.voice-overlay', { hasText: 'Listening…' }).waitFor();
    for (let i = 0; i < 6; i++) await emit(page, 'voice://level', { rms: 0.01, speaking: false });
    await page.clock.runFor(9_000);
    await page.locator('.voice-overlay', { hasText: "I didn't hear anything." }).waitFor();
    expect((await callsOf(page, 'voice_capture_cancel')).length).toBeGreaterThanOrEqual(2);
    expect(await callsOf(page, 'stt_transcribe')).toEqual([]);
  });

  it('a refused microphone shows its notice with the way to the voice settings', async () => {
    const page = await openHome(
      desktop([REPLY], {}, { voice_capture_start: { error: { code: 'mic_permission', message: 'Access is denied.' } } }),
    );
    await page.locator('.composer-talk').click();
    const overlay = page.locator('.voice-overlay', { hasText: 'Microphone access is blocked' });
    await overlay.waitFor();
    await overlay.getByRole('button', { name: 'Settings' }).click();
    await page.locator('.settings-page').waitFor();
  });

  it('a wake with a command sends it at once; one within 1.5 s of it is ignored', async () => {
    const page = await openHome(desktop([REPLY], { wake: { mode: 'always', chime: false } }));
    await emit(page, 'voice://wake', { kind: 'wake', transcript: 'hey orvo what is on today', command: 'what is on today' });
    await emit(page, 'voice://wake', { kind: 'wake', transcript: 'hey orvo again', command: 'again' });
    await page.waitForFunction(() => window.__fakeCore!.callsOf('chat_send').length === 1);
    const sent = (await callsOf(page, 'chat_send'))[0].input as Record<string, unknown>;
    expect(sent).toMatchObject({ text: 'what is on today', source: 'voice' });
    expect(await callsOf(page, 'voice_capture_start')).toEqual([]);
    // The first one's reply is spoken to its end; the second wake, had it counted, was sent long before.
    await page.waitForFunction(() => window.__fakeCore!.callsOf('tts_system').length >= 2, undefined, { timeout: 10_000 });
    await expect.poll(() => callsOf(page, 'chat_send')).toHaveLength(1);
  });

  it('speaks a typed message\'s reply when replies are always spoken', async () => {
    const page = await openHome(desktop([REPLY], { speakReplies: 'always' }));
    const box = page.getByRole('textbox', { name: 'Message' });
    await box.fill('Anything on today?');
    await box.press('Enter');
    await page.waitForFunction(() => window.__fakeCore!.callsOf('tts_system').length >= 2, undefined, { timeout: 10_000 });
    expect(await callsOf(page, 'voice_capture_start')).toEqual([]);
  });
});

describe('voice settings', () => {
  // The voice settings with the phrase wake and offline recognition chosen, and the models as `speech` says.
  async function openVoiceSettings(phrase: string, speech: unknown, extra: FakeCoreScript['commands'] = {}) {
    const script = desktop([REPLY], { wake: { mode: 'phrase', phrase }, stt: { provider: 'whisper', whisperModel: 'parakeet-v3' } }, {
      settings_set: { echoArg: 'settings' },
      whisper_status: { value: speech },
      wake_status: { value: { mode: 'phrase', listening: false, suspended: false, phraseReady: false, message: null } },
      tts_system_voices: { value: [{ id: 'zlw/cs', name: 'Czech', language: 'cs', gender: null }] },
      audio_input_devices: { value: [{ name: 'Desk Mic', isDefault: true }] },
      ...extra,
    });
    const page = await openHome(script);
    await page.getByRole('button', { name: 'Settings' }).first().click();
    await page.locator('.settings-page').waitFor();
    await page.locator('.settings-nav-item[aria-label="Orvo"]').click();
    const panel = page.locator('#settings-voice');
    await panel.waitFor();
    return { page, panel };
  }

  it('on a system without the offline engine shows one steady explanation and what works instead', async () => {
    const { page, panel } = await openVoiceSettings('hey orvo', {
      binaryInstalled: false,
      runtimeAvailable: false,
      models: [{ id: 'parakeet-v3', installed: false, sizeMb: 638, recommended: false }],
    });
    await panel.getByText("Offline recognition isn't available here").waitFor();
    await panel.getByText('“Hey Orvo” can\'t be heard here').waitFor();
    const text = (await panel.textContent()) ?? '';
    expect(text).not.toContain('Recommended');
    await expect.poll(() => panel.getByRole('button', { name: /^(Download|Try again)/ }).count()).toBe(0);
    await panel.screenshot({ path: `${shotDir}voice-linux.png` });
    await panel.getByRole('button', { name: 'Use Orvo cloud' }).click();
    await expect.poll(async () => (await callsOf(page, 'settings_set')).length).toBeGreaterThan(0);
  });

  it('shows the old default wake phrase as "Hey Orvo" and ignores a second Download', async () => {
    const speech = {
      binaryInstalled: false,
      models: [
        { id: 'parakeet-v3', installed: false, sizeMb: 638 },
        { id: 'large-v3-turbo', installed: false, sizeMb: 834 },
      ],
    };
    const { page, panel } = await openVoiceSettings('hey  MIVOR', speech, { whisper_install: { pending: true } });
    const phraseCard = panel.getByRole('radio', { name: /^“Hey Orvo” Say it/ });
    await phraseCard.waitFor();
    await expect.poll(() => phraseCard.getAttribute('aria-checked')).toBe('true');
    await expect.poll(() => panel.textContent()).not.toContain('MIVOR');

    const download = panel.getByRole('button', { name: 'Download', exact: true });
    await download.waitFor();
    await expect.poll(() => panel.textContent()).toContain('638 MB, plus the small speech runtime');
    await panel.getByText('“Hey Orvo” is recognized on this PC by Parakeet v3 — a one-time download.').waitFor();
    const wakeDownload = panel.getByRole('button', { name: 'Download · 638 MB' });
    await download.click();
    await panel.getByText('Starting the download…').waitFor();
    await page.evaluate(() =>
      window.__fakeCore!.emit('download://progress', { id: 'whisper-runtime', label: 'Speech runtime', received: 1048576, total: null, done: false, error: null }),
    );
    // Shown under the recognition choice and under the wake status alike.
    await panel.getByText('Speech runtime').first().waitFor();
    await expect.poll(() => panel.getByText('Speech runtime').count()).toBe(2);
    await expect.poll(() => panel.locator('progress').first().getAttribute('value')).toBeNull();
    await expect.poll(() => callsOf(page, 'whisper_install')).toEqual([{ model: 'parakeet-v3' }]);
    await expect.poll(() => panel.getByRole('button', { name: 'Download', exact: true }).count()).toBe(0);
    await expect.poll(() => wakeDownload.count()).toBe(0);
  });
});

