// What the voice engine remembers between its steps. Its fields are private: the engine changes them only
// through the named transitions below, so every change of a generation, a turn or a debounce is one call
// that can be found and read on its own.
import type { SentenceSplitter } from './sentenceSplitter';
import type { SpeechQueue } from './speechQueue';
import type { SystemVoice } from './types';

export interface ReplyTurn {
  gen: number;
  /** True for a spoken exchange, false for speaking a typed message's reply. */
  voiceTurn: boolean;
  conversationId: string | null;
  speak: boolean;
  splitter: SentenceSplitter;
  fedChars: number;
  done: boolean;
  cancelled: boolean;
  lastEventAt: number;
  idleTimer: ReturnType<typeof setTimeout> | null;
  queue: SpeechQueue | null;
}

export type { SystemVoice };

export interface VoiceTarget {
  conversationId: string | null;
}

export class VoiceEngineState {
  private started = false;
  private generation = 0;
  private reply: ReplyTurn | null = null;
  private aimedAt: VoiceTarget | undefined = undefined;
  private lastSend = 0;
  private levelEvents = 0;
  private heard = false;
  private chain: Promise<unknown> = Promise.resolve();
  private lastToggle = -Infinity;
  private readonly timers = new Set<ReturnType<typeof setTimeout>>();
  private noticeId = 0;
  private unsubscribe: (() => void)[] = [];
  /** Speech of a `speak` or `preview` call, which belongs to no turn. */
  private looseQueue: SpeechQueue | null = null;
  private readonly considered = new Set<string>();
  private fallbackShown = false;
  private lastWakeAt = -Infinity;
  private voices: SystemVoice[] = [];

  /** True the first time only: the engine subscribes once per window. */
  begin(): boolean {
    if (this.started) return false;
    this.started = true;
    return true;
  }

  /** Keeps the ways to stop following an event until the test hook's reset. */
  follow(...offs: (() => void)[]): void {
    this.unsubscribe.push(...offs);
  }

  get gen(): number {
    return this.generation;
  }

  isCurrent(gen: number): boolean {
    return gen === this.generation;
  }

  /** A new generation: the pending timers and the turn's idle drain are cancelled, every older step is ignored. */
  nextGeneration(): number {
    this.clearTimers();
    if (this.reply?.idleTimer) clearTimeout(this.reply.idleTimer);
    return ++this.generation;
  }

  /** Runs `work` after `ms` unless the next generation or `clearTimers` comes first. */
  later(ms: number, work: () => void): void {
    const timer = setTimeout(() => {
      this.timers.delete(timer);
      work();
    }, ms);
    this.timers.add(timer);
  }

  clearTimers(): void {
    for (const timer of this.timers) clearTimeout(timer);
    this.timers.clear();
  }

  /** Runs capture commands one after the other, each once the previous one settled. */
  chained<T>(work: () => Promise<T>): Promise<T> {
    const run = this.chain.then(work, work);
    this.chain = run.catch(() => {});
    return run;
  }

  get turn(): ReplyTurn | null {
    return this.reply;
  }

  /** The turn whose reply is followed and spoken from now on. */
  beginTurn(turn: ReplyTurn): void {
    this.reply = turn;
  }

  dropTurn(): void {
    this.reply = null;
  }

  /** Lets go of `turn` if it is still the one followed; false when another turn has taken its place. */
  releaseTurn(turn: ReplyTurn): boolean {
    if (this.reply !== turn) return false;
    this.reply = null;
    return true;
  }

  get target(): VoiceTarget | undefined {
    return this.aimedAt;
  }

  /** Where the next send goes, as the caller asked (undefined: decided when sending). */
  aim(target: VoiceTarget | undefined): void {
    this.aimedAt = target;
  }

  /** A new take: aimed at `target`, nothing heard yet. */
  beginListening(target: VoiceTarget | undefined): void {
    this.aimedAt = target;
    this.levelEvents = 0;
    this.heard = false;
  }

  /** One level event of the take; `loud` when it carried speech. */
  hearLevel(loud: boolean): void {
    this.levelEvents++;
    if (loud) this.heard = true;
  }

  /** The microphone reported levels for a while and none of them was speech. */
  heardOnlySilence(minLevelEvents: number): boolean {
    return !this.heard && this.levelEvents >= minLevelEvents;
  }

  get lastSendAt(): number {
    return this.lastSend;
  }

  noteSend(at: number): void {
    this.lastSend = at;
  }

  /** A toggle at `now` counts unless one came less than `debounceMs` before. */
  acceptToggle(now: number, debounceMs: number): boolean {
    if (now - this.lastToggle < debounceMs) return false;
    this.lastToggle = now;
    return true;
  }

  wakeTooSoon(now: number, debounceMs: number): boolean {
    return now - this.lastWakeAt < debounceMs;
  }

  noteWake(at: number): void {
    this.lastWakeAt = at;
  }

  nextNoticeId(): number {
    return ++this.noticeId;
  }

  isLoose(queue: SpeechQueue): boolean {
    return this.looseQueue === queue;
  }

  setLoose(queue: SpeechQueue | null): void {
    this.looseQueue = queue;
  }

  /** The loose speech, handed over to be stopped; none is kept. */
  takeLoose(): SpeechQueue | null {
    const queue = this.looseQueue;
    this.looseQueue = null;
    return queue;
  }

  /** True the first time a reply message is seen. */
  firstSight(messageId: string): boolean {
    if (this.considered.has(messageId)) return false;
    this.considered.add(messageId);
    return true;
  }

  /** True once until `rearmFallbackNotice`: the switch to the system voice is told once. */
  claimFallbackNotice(): boolean {
    if (this.fallbackShown) return false;
    this.fallbackShown = true;
    return true;
  }

  rearmFallbackNotice(): void {
    this.fallbackShown = false;
  }

  get systemVoices(): SystemVoice[] {
    return this.voices;
  }

  setSystemVoices(list: SystemVoice[]): void {
    this.voices = list;
  }

  /** Test hook: unsubscribes and forgets the window's bookkeeping; generations and notice ids go on counting. */
  resetForTest(): void {
    this.nextGeneration();
    for (const off of this.unsubscribe) off();
    this.unsubscribe = [];
    this.started = false;
    this.reply = null;
    this.aimedAt = undefined;
    this.lastSend = 0;
    this.lastToggle = -Infinity;
    this.chain = Promise.resolve();
    this.looseQueue = null;
    this.considered.clear();
    this.fallbackShown = false;
    this.lastWakeAt = -Infinity;
    this.voices = [];
  }
}
