// The voice turn of the main window: listen through the native capture, transcribe, send the text as the
// owner's message, follow the streamed reply and speak it sentence by sentence. One exchange at a time;
// every step after an await checks that its generation is still current.
import { create } from 'zustand';
import { onAssistantDone, onAssistantText, useChat, type AssistantDoneEvent, type AssistantTextEvent } from '../chat/store';
import { EVENTS, invoke, isDesktopApp, subscribe, toIpcError } from '../ipc';
import { useSettings } from '../stores/settings';
import { toast } from '../stores/toasts';
import { cleanTranscript } from './cleanTranscript';
import { SentenceSplitter, splitWhole } from './sentenceSplitter';
import { speechPlayer } from './speechPlayer';
import { SpeechQueue } from './speechQueue';
import { wakeSuspension } from './wakeSuspension';

export type VoicePhase = 'idle' | 'listening' | 'transcribing' | 'thinking' | 'speaking' | 'error';

interface VoiceTurnState {
  phase: VoicePhase;
  transcript: string;
  error: string | null;
  conversationId: string | null;
}

export interface VoiceNotice {
  tone: 'info' | 'error';
  text: string;
  section?: string;
  id: number;
}

export const useVoiceTurn = create<VoiceTurnState>()(() => ({
  phase: 'idle',
  transcript: '',
  error: null,
  conversationId: null,
}));
export const useVoiceNotice = create<{ notice: VoiceNotice | null }>()(() => ({ notice: null }));

export const VOICE_TIMING = {
  maxMs: 30_000,
  watchdogMs: 9_000,
  minLevelEvents: 5,
  shortestTakeMs: 350,
  quietestPeak: 0.012,
  toggleDebounceMs: 250,
  errorNoticeMs: 3_000,
  infoNoticeMs: 2_400,
  toastMs: 8_000,
  speakingBackMs: 700,
  idleDrainMs: 650,
  rememberMs: 1_800_000,
};

interface ReplyTurn {
  gen: number;
  conversationId: string | null;
  speak: boolean;
  splitter: SentenceSplitter;
  fedChars: number;
  done: boolean;
  cancelled: boolean;
  idleTimer: ReturnType<typeof setTimeout> | null;
  queue: SpeechQueue | null;
}

interface CaptureResult {
  path: string;
  durationMs: number;
  peak: number;
}

const engine = {
  started: false,
  gen: 0,
  turn: null as ReplyTurn | null,
  target: undefined as { conversationId: string | null } | undefined,
  lastSendAt: 0,
  levelEvents: 0,
  heard: false,
  chain: Promise.resolve() as Promise<unknown>,
  lastToggle: -Infinity,
  timers: new Set<ReturnType<typeof setTimeout>>(),
  noticeId: 0,
  unsubscribe: [] as (() => void)[],
};

function later(ms: number, work: () => void): void {
  const timer = setTimeout(() => {
    engine.timers.delete(timer);
    work();
  }, ms);
  engine.timers.add(timer);
}

function setPhase(phase: VoicePhase, extra: Partial<VoiceTurnState> = {}): void {
  useVoiceTurn.setState({ phase, ...extra });
}

// Capture commands run one after the other, each once the previous one settled.
function chained<T>(work: () => Promise<T>): Promise<T> {
  const run = engine.chain.then(work, work);
  engine.chain = run.catch(() => {});
  return run;
}

function voiceSettings() {
  return useSettings.getState().settings.voice;
}

export function silenceSetting(value: unknown): number {
  const n = typeof value === 'number' && Number.isFinite(value) ? Math.round(value) : 0;
  if (n === 0) return 1_200;
  return Math.min(5_000, Math.max(400, n));
}

function stopSpeech(): void {
  engine.turn?.queue?.stop();
  speechPlayer().stop();
}

// A new generation: every step of an older one is ignored from now on.
function reset(): number {
  for (const timer of engine.timers) clearTimeout(timer);
  engine.timers.clear();
  if (engine.turn?.idleTimer) clearTimeout(engine.turn.idleTimer);
  return ++engine.gen;
}

function clearNotice(): void {
  useVoiceNotice.setState({ notice: null });
}

function showNotice(tone: 'info' | 'error', text: string, section?: string): void {
  const id = ++engine.noticeId;
  useVoiceNotice.setState({ notice: { tone, text, section, id } });
  const ms = tone === 'error' ? VOICE_TIMING.errorNoticeMs : VOICE_TIMING.infoNoticeMs;
  setTimeout(() => {
    if (useVoiceNotice.getState().notice?.id === id) clearNotice();
  }, ms);
}

function endWithInfo(text = "I didn't catch that."): void {
  reset();
  engine.turn = null;
  setPhase('idle');
  showNotice('info', text);
}

function endWithError(text: string, section?: string): void {
  reset();
  stopSpeech();
  engine.turn = null;
  setPhase('error', { error: text });
  showNotice('error', text, section);
  const gen = engine.gen;
  later(VOICE_TIMING.errorNoticeMs, () => {
    if (engine.gen === gen && useVoiceTurn.getState().phase === 'error') setPhase('idle', { error: null });
  });
}

function microphoneError(failure: unknown, title: string): void {
  const error = toIpcError(failure);
  const code = error.code.toLowerCase();
  const message = error.message.toLowerCase();
  if (code === 'no_backend') return endWithError('Voice needs the Orvo app');
  if (code === 'mic_silent') return endWithError('The microphone recorded only silence', 'voice');
  if (
    /permission|denied|access|privacy/.test(code) ||
    /access denied|access is denied|permission|privacy|not allowed/.test(message)
  )
    return endWithError('Microphone access is blocked', 'voice');
  if (/device|no_input|no_mic|not_found/.test(code) || /no input|no microphone|no default input|no default microphone|device/.test(message))
    return endWithError('No microphone found', 'voice');
  endWithError(title, 'voice');
}

function transcriptionError(failure: unknown): void {
  const error = toIpcError(failure);
  const code = error.code;
  if (/not_installed|model_missing|no_model|stt_missing|missing_model/.test(code)) {
    toast.error("Speech recognition isn't set up", {
      id: 'voice-stt-missing',
      description: 'Download a speech model in Settings → Voice to talk to Orvo.',
      durationMs: VOICE_TIMING.toastMs,
    });
    return endWithError('Speech model not installed', 'voice');
  }
  if (/key_missing|no_api_key|no_credentials/.test(code)) {
    toast.error("ElevenLabs isn't connected", {
      id: 'voice-stt-key',
      description: 'Add your ElevenLabs API key in Voice settings, or switch to the offline speech model.',
      durationMs: VOICE_TIMING.toastMs,
    });
    return endWithError('ElevenLabs key missing', 'voice');
  }
  if (/key|unauthori[sz]ed/.test(code) || /api key/i.test(error.message)) {
    toast.error('ElevenLabs refused the API key', { id: 'voice-stt-key', description: error.message, durationMs: VOICE_TIMING.toastMs });
    return endWithError('ElevenLabs key rejected', 'voice');
  }
  endWithError(`Couldn't transcribe: ${error.message}`, 'voice');
}

function speechError(failure: unknown): void {
  toast.error("Couldn't play Orvo's voice", {
    id: 'voice-tts-failed',
    description: toIpcError(failure).message,
    durationMs: VOICE_TIMING.toastMs,
  });
  endWithError("Couldn't play the voice", 'voice');
}

function finishTurn(turn: ReplyTurn): void {
  if (turn.idleTimer) clearTimeout(turn.idleTimer);
  if (engine.turn !== turn) return;
  engine.turn = null;
  if (turn.gen === engine.gen) setPhase('idle');
}

function queueFor(turn: ReplyTurn): SpeechQueue {
  if (turn.queue) return turn.queue;
  const queue = new SpeechQueue(voiceSettings().tts, {
    allowFallback: true,
    onAudible: (audible) => {
      if (engine.turn !== turn || turn.gen !== engine.gen) return;
      if (audible) {
        setPhase('speaking');
        return;
      }
      later(VOICE_TIMING.speakingBackMs, () => {
        if (engine.turn === turn && !turn.done && !speechPlayer().playing() && useVoiceTurn.getState().phase === 'speaking')
          setPhase('thinking');
      });
    },
  });
  turn.queue = queue;
  queue.finished.then(
    () => finishTurn(turn),
    (failure) => {
      if (engine.turn === turn && turn.gen === engine.gen) speechError(failure);
    },
  );
  return queue;
}

function speakPieces(turn: ReplyTurn, pieces: string[]): void {
  if (pieces.length === 0) return;
  const queue = queueFor(turn);
  for (const piece of pieces) queue.push(piece);
}

function feed(turn: ReplyTurn, event: AssistantTextEvent): void {
  turn.conversationId ??= event.conversationId;
  turn.fedChars += event.delta.length;
  if (!turn.speak) return;
  speakPieces(turn, turn.splitter.push(event.delta));
  if (turn.idleTimer) clearTimeout(turn.idleTimer);
  turn.idleTimer = setTimeout(() => {
    if (engine.turn === turn && !turn.done) speakPieces(turn, turn.splitter.drainIdle());
  }, VOICE_TIMING.idleDrainMs);
}

function onText(event: AssistantTextEvent): void {
  const turn = engine.turn;
  if (!turn || turn.gen !== engine.gen || turn.done) return;
  const matches = turn.conversationId ? turn.conversationId === event.conversationId : event.source === 'voice';
  if (matches) feed(turn, event);
}

function onDone(event: AssistantDoneEvent): void {
  const turn = engine.turn;
  if (!turn || turn.gen !== engine.gen || turn.done) return;
  if (turn.conversationId && turn.conversationId !== event.conversationId) return;
  turn.done = true;
  if (turn.idleTimer) clearTimeout(turn.idleTimer);
  const message = event.message as { status?: string; error?: string | null; blocks?: { type: string; text?: string }[] };
  if (message.status === 'error') {
    let text = message.error || "Orvo couldn't finish that reply.";
    if (text.length > 90) text = `${text.slice(0, 87)}…`;
    return endWithError(text);
  }
  if (message.status === 'stopped' || !turn.speak) {
    turn.queue?.stop();
    return finishTurn(turn);
  }
  if (turn.fedChars === 0) {
    const whole = (message.blocks ?? [])
      .filter((b) => b.type === 'text' && b.text)
      .map((b) => b.text)
      .join('\n\n');
    speakPieces(turn, splitWhole(whole));
  } else {
    speakPieces(turn, turn.splitter.flush());
  }
  if (turn.queue) turn.queue.end();
  else finishTurn(turn);
}

/** Subscribes once per window; every operation calls it first. */
export function startEngine(): void {
  if (engine.started) return;
  engine.started = true;
  wakeSuspension.releaseAll();
  void chained(() => invoke('voice_capture_cancel')).catch(() => {});
  engine.unsubscribe.push(
    useVoiceTurn.subscribe((state, previous) => {
      const active = state.phase !== 'idle' && state.phase !== 'error';
      const was = previous.phase !== 'idle' && previous.phase !== 'error';
      if (active && !was) wakeSuspension.hold('voice');
      if (!active && was) wakeSuspension.release('voice');
    }),
    subscribe<{ rms?: number; speaking?: boolean }>(EVENTS.voiceLevel, (level) => {
      if (useVoiceTurn.getState().phase !== 'listening') return;
      engine.levelEvents++;
      if (level?.speaking === true || (typeof level?.rms === 'number' && level.rms > 0.05)) engine.heard = true;
    }),
    subscribe(EVENTS.voiceAutostop, () => {
      if (useVoiceTurn.getState().phase === 'listening') void stop();
    }),
    onAssistantText(onText),
    onAssistantDone(onDone),
  );
}

async function startCapture(): Promise<void> {
  const voice = voiceSettings();
  const args = { device: voice.inputDevice ?? null, silenceMs: silenceSetting(voice.silenceMs), maxMs: VOICE_TIMING.maxMs };
  await chained(() => invoke('voice_capture_start', args));
}

export async function start(target?: { conversationId: string | null }): Promise<void> {
  startEngine();
  if (useVoiceTurn.getState().phase === 'listening') return;
  if (!voiceSettings().enabled) {
    toast.show('Voice is turned off', {
      id: 'voice-disabled',
      description: 'Turn it on in Settings → Voice to talk to Orvo.',
      durationMs: VOICE_TIMING.toastMs,
    });
    return;
  }
  const gen = reset();
  stopSpeech();
  engine.turn = null;
  clearNotice();
  engine.target = target;
  engine.levelEvents = 0;
  engine.heard = false;
  speechPlayer().unlock();
  setPhase('listening', { transcript: '', error: null });
  try {
    try {
      await startCapture();
    } catch (failure) {
      const code = toIpcError(failure).code.toLowerCase();
      if (gen !== engine.gen || !/already|busy|in_progress|active/.test(code)) throw failure;
      await chained(() => invoke('voice_capture_cancel')).catch(() => {});
      await startCapture();
    }
  } catch (failure) {
    if (gen === engine.gen) microphoneError(failure, "Couldn't start the microphone");
    return;
  }
  if (gen !== engine.gen || useVoiceTurn.getState().phase !== 'listening') return;
  later(VOICE_TIMING.watchdogMs, () => {
    if (gen !== engine.gen || useVoiceTurn.getState().phase !== 'listening') return;
    if (engine.heard || engine.levelEvents < VOICE_TIMING.minLevelEvents) return;
    void chained(() => invoke('voice_capture_cancel')).catch(() => {});
    endWithInfo("I didn't hear anything.");
  });
}

export async function stop(): Promise<void> {
  if (useVoiceTurn.getState().phase !== 'listening') return;
  const gen = reset();
  setPhase('transcribing');
  let take: CaptureResult;
  try {
    take = (await chained(() => invoke('voice_capture_stop'))) as CaptureResult;
  } catch (failure) {
    if (gen !== engine.gen) return;
    const code = toIpcError(failure).code;
    if (code === 'capture_too_short') return endWithInfo();
    if (code === 'not_capturing') return endWithInfo('Listening was interrupted.');
    return microphoneError(failure, 'Microphone error');
  }
  if (gen !== engine.gen) return;
  const peak = take.peak > 1 ? take.peak / 32_768 : take.peak;
  if (take.durationMs < VOICE_TIMING.shortestTakeMs || peak < VOICE_TIMING.quietestPeak) return endWithInfo();
  let text: string;
  try {
    text = String(await invoke('stt_transcribe', { path: take.path }));
  } catch (failure) {
    if (gen === engine.gen) transcriptionError(failure);
    return;
  }
  if (gen !== engine.gen) return;
  const cleaned = cleanTranscript(text);
  if (!cleaned) return endWithInfo();
  setPhase('thinking', { transcript: cleaned });
  await send(gen, cleaned);
}

function chosenConversation(): string | null {
  if (engine.target) return engine.target.conversationId;
  const remembered = useVoiceTurn.getState().conversationId;
  if (remembered && Date.now() - engine.lastSendAt <= VOICE_TIMING.rememberMs) return remembered;
  return null;
}

async function send(gen: number, text: string): Promise<void> {
  const conversationId = chosenConversation();
  const turn: ReplyTurn = {
    gen,
    conversationId,
    speak: voiceSettings().speakReplies !== 'never',
    splitter: new SentenceSplitter(),
    fedChars: 0,
    done: false,
    cancelled: false,
    idleTimer: null,
    queue: null,
  };
  engine.turn = turn;
  let sentTo: string;
  try {
    sentTo = await useChat.getState().send({ conversationId, text, source: 'voice', navigate: false });
  } catch (failure) {
    if (engine.turn !== turn) return;
    const error = toIpcError(failure);
    if (error.code === 'not_connected') return endWithError("Claude isn't connected", 'claude');
    if (error.code === 'busy') return endWithError('Orvo is still replying in that conversation');
    return endWithError(`Couldn't send: ${error.message}`);
  }
  engine.lastSendAt = Date.now();
  if (turn.cancelled) {
    void useChat.getState().stop(sentTo);
    return;
  }
  if (engine.turn !== turn) return;
  turn.conversationId ??= sentTo;
  useVoiceTurn.setState({ conversationId: turn.conversationId });
}

export function cancel(): void {
  startEngine();
  const phase = useVoiceTurn.getState().phase;
  reset();
  clearNotice();
  if (phase === 'listening' || phase === 'transcribing') void chained(() => invoke('voice_capture_cancel')).catch(() => {});
  const turn = engine.turn;
  if (turn && phase === 'thinking') {
    turn.cancelled = true;
    if (turn.conversationId) void useChat.getState().stop(turn.conversationId);
  }
  stopSpeech();
  engine.turn = null;
  setPhase('idle');
}

export function stopSpeaking(): void {
  const phase = useVoiceTurn.getState().phase;
  if (phase === 'listening' || phase === 'transcribing') {
    speechPlayer().stop();
    return;
  }
  reset();
  stopSpeech();
  engine.turn = null;
  setPhase('idle');
}

export function toggle(target?: { conversationId: string | null }): void {
  startEngine();
  const now = Date.now();
  if (now - engine.lastToggle < VOICE_TIMING.toggleDebounceMs) return;
  engine.lastToggle = now;
  const phase = useVoiceTurn.getState().phase;
  if (phase === 'idle' || phase === 'error') void start(target);
  else if (phase === 'listening') void stop();
  else if (phase === 'transcribing' || phase === 'thinking') cancel();
  else {
    stopSpeaking();
    void start(target);
  }
}

/** Whether the talk button can do anything here. */
export function voiceAvailable(): boolean {
  return isDesktopApp();
}

/** Test hook: a fresh engine. */
export function resetVoiceEngine(): void {
  reset();
  for (const off of engine.unsubscribe) off();
  engine.unsubscribe = [];
  engine.started = false;
  engine.turn = null;
  engine.target = undefined;
  engine.lastSendAt = 0;
  engine.lastToggle = -Infinity;
  engine.chain = Promise.resolve();
  useVoiceTurn.setState({ phase: 'idle', transcript: '', error: null, conversationId: null });
  clearNotice();
}
