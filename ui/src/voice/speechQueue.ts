// Speaks pieces of a reply in order: each synthesised a few pieces ahead by the native voices, a cloud
// voice falling back to the system voice, two failures in a row ending the speech.
import { invoke, IpcError } from '../ipc';
import type { Settings } from '../stores/settings';
import { speechPlayer, type Player } from './speechPlayer';

export type TtsSettings = Settings['voice']['tts'];
type ItemState = 'queued' | 'fetching' | 'ready' | 'scheduled' | 'played' | 'failed';

interface Item {
  text: string;
  state: ItemState;
  audio: AudioBuffer | null;
  error: unknown;
}

const LOOK_AHEAD = 3;
const MAX_FAILURES = 2;

export function audioBytes(value: unknown): ArrayBuffer {
  if (value instanceof ArrayBuffer) return value;
  if (ArrayBuffer.isView(value)) {
    const view = value as ArrayBufferView;
    return new Uint8Array(view.buffer, view.byteOffset, view.byteLength).slice().buffer;
  }
  if (Array.isArray(value) && value.every((b) => typeof b === 'number')) return new Uint8Array(value).buffer;
  throw new Error('The voice service returned audio in an unexpected format.');
}

async function synthesize(provider: string, text: string, tts: TtsSettings): Promise<ArrayBuffer> {
  if (provider === 'fal') return audioBytes(await invoke('tts_fal', { text, voice: tts.falVoice ?? null }));
  if (provider === 'elevenlabs')
    return audioBytes(
      await invoke('tts_eleven', { text, voiceId: tts.elevenVoiceId ?? null, model: tts.elevenModel || null }),
    );
  const rate = typeof tts.rate === 'number' && tts.rate > 0 ? tts.rate : 1;
  return audioBytes(await invoke('tts_system', { text, voiceId: tts.systemVoice ?? null, rate }));
}

export interface QueueOptions {
  allowFallback: boolean;
  onAudible?: (audible: boolean) => void;
  onFallback?: (error: unknown) => void;
}

export class SpeechQueue {
  readonly finished: Promise<'done' | 'stopped'>;
  private readonly items: Item[] = [];
  private next = 0;
  private provider: string;
  private ended = false;
  private settled = false;
  private audible = false;
  private played = 0;
  private failures = 0;
  private resolve!: (value: 'done' | 'stopped') => void;
  private reject!: (error: unknown) => void;
  private readonly player: Player;

  constructor(
    private readonly tts: TtsSettings,
    private readonly options: QueueOptions,
  ) {
    this.provider = tts.provider;
    this.player = speechPlayer();
    this.player.setVolume(tts.volume);
    this.finished = new Promise((resolve, reject) => {
      this.resolve = resolve;
      this.reject = reject;
    });
    // Callers that only stop the queue never await it.
    this.finished.catch(() => {});
  }

  push(text: string): void {
    if (this.settled || this.ended) return;
    const trimmed = text.trim();
    if (!trimmed) return;
    this.items.push({ text: trimmed, state: 'queued', audio: null, error: null });
    // The output wakes while the words are being synthesised.
    this.player.warm?.();
    this.pump();
  }

  end(): void {
    this.ended = true;
    this.pump();
  }

  stop(): void {
    if (this.settled) return;
    this.player.stop();
    this.setAudible(false);
    this.settled = true;
    this.resolve('stopped');
  }

  active(): boolean {
    return !this.settled;
  }

  spokeAny(): boolean {
    return this.played > 0;
  }

  private setAudible(value: boolean): void {
    if (this.audible === value) return;
    this.audible = value;
    this.options.onAudible?.(value);
  }

  private pump(): void {
    if (this.settled) return;
    while (this.next < this.items.length) {
      const item = this.items[this.next];
      if (item.state === 'failed') {
        this.next++;
        continue;
      }
      if (item.state !== 'ready' || !item.audio) break;
      item.state = 'scheduled';
      this.next++;
      this.setAudible(true);
      this.player.schedule(item.audio, () => {
        item.state = 'played';
        this.played++;
        if (!this.player.playing()) this.setAudible(false);
        this.pump();
      });
    }
    let busy = this.items.filter((i) => i.state === 'fetching' || i.state === 'ready' || i.state === 'scheduled').length;
    for (const item of this.items) {
      if (busy >= LOOK_AHEAD) break;
      if (item.state !== 'queued') continue;
      busy++;
      void this.fetch(item);
    }
    this.checkDone();
  }

  private async fetch(item: Item): Promise<void> {
    item.state = 'fetching';
    const provider = this.provider;
    try {
      const bytes = await synthesize(provider, item.text, this.tts);
      const audio = await this.player.decode(bytes);
      if (this.settled) return;
      item.audio = audio;
      item.state = 'ready';
      this.failures = 0;
    } catch (failure) {
      if (this.settled) return;
      if ((provider === 'elevenlabs' || provider === 'fal') && this.options.allowFallback) {
        if (this.provider !== 'system') {
          this.provider = 'system';
          console.warn('[voice] Cloud TTS failed; using the system voice for this reply.');
          this.options.onFallback?.(failure);
        }
        item.state = 'queued';
      } else {
        console.warn(`[voice] TTS failed for a sentence (${provider}).`);
        item.state = 'failed';
        item.error = failure;
        if (++this.failures >= MAX_FAILURES) {
          this.fail(failure);
          return;
        }
      }
    }
    this.pump();
  }

  private checkDone(): void {
    if (this.settled || !this.ended) return;
    if (!this.items.every((i) => i.state === 'played' || i.state === 'failed')) return;
    this.setAudible(false);
    if (this.items.length > 0 && this.played === 0) {
      const first = this.items.find((i) => i.error)?.error;
      this.fail(first ?? new IpcError('tts_failed', 'Nothing could be spoken.'));
      return;
    }
    this.settled = true;
    this.resolve('done');
  }

  private fail(failure: unknown): void {
    this.player.stop();
    this.setAudible(false);
    this.settled = true;
    this.reject(failure instanceof Error ? failure : new IpcError('tts_failed', String(failure)));
  }
}
