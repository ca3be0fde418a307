// The voice turn of the main window: listen through the native capture, transcribe, send the text as the
// owner's message, follow the streamed reply and speak it sentence by sentence. One exchange at a time;
// every step after an await checks that its generation is still current.
import { create } from 'zustand';
import { useAvatarMood, type AvatarState } from '../app/avatarMood';
import { useComposer } from '../chat/composer';
import { onAssistantDone, onAssistantText, useChat, type AssistantDoneEvent, type AssistantTextEvent } from '../chat/store';
import { EVENTS, invoke, IpcError, isDesktopApp, subscribe, toIpcError } from '../ipc';
import { windowOps } from '../shell';
import { useRouter } from '../stores/router';
import { useSettings } from '../stores/settings';
import { toast, type ToastAction } from '../stores/toasts';
import { cleanTranscript } from './cleanTranscript';
import { VoiceEngineState, type ReplyTurn, type SystemVoice, type VoiceTarget } from './engineState';
import { levelMeter, type MeterMode } from './levelMeter';
import { SentenceSplitter, splitWhole } from './sentenceSplitter';
import { speechPlayer } from './speechPlayer';
import { SpeechQueue, type TtsSettings } from './speechQueue';
import { wakeSuspension } from './wakeSuspension';

export type { SystemVoice } from './engineState';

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
  // Long enough to reach for the retry of a kept recording.
  retryToastMs: 30_000,
  speakingBackMs: 700,
  idleDrainMs: 650,
  rememberMs: 1_800_000,
  inactivityMs: 60_000,
  inactivityCheckMs: 5_000,
  wakeDebounceMs: 1_500,
  afterChimeMs: 260,
  confusedErrorMs: 1_600,
  confusedInfoMs: 1_400,
};

interface CaptureResult {
  path: string;
  durationMs: number;
  peak: number;
}

const engine = new VoiceEngineState();

const avatar = () => useAvatarMood.getState();
const openVoiceSettings = () => useRouter.getState().go({ name: 'settings', section: 'voice' });

function meter(mode: MeterMode): void {
  levelMeter.setMode(mode);
}

function setPhase(phase: VoicePhase, extra: Partial<VoiceTurnState> = {}): void {
  useVoiceTurn.setState({ phase, ...extra });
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
  engine.takeLoose()?.stop();
  speechPlayer().stop();
}

// A new generation with no speech and no turn.
function goIdle(): void {
  engine.nextGeneration();
  stopSpeech();
  engine.dropTurn();
  meter('off');
  setPhase('idle');
  avatar().setState('idle');
}

function clearNotice(): void {
  useVoiceNotice.setState({ notice: null });
}

function showNotice(tone: 'info' | 'error', text: string, section?: string): void {
  const id = engine.nextNoticeId();
  useVoiceNotice.setState({ notice: { tone, text, section, id } });
  const ms = tone === 'error' ? VOICE_TIMING.errorNoticeMs : VOICE_TIMING.infoNoticeMs;
  setTimeout(() => {
    if (useVoiceNotice.getState().notice?.id === id) clearNotice();
  }, ms);
}

function endWithInfo(text = "I didn't catch that."): void {
  engine.nextGeneration();
  engine.dropTurn();
  meter('off');
  setPhase('idle');
  avatar().setState('idle');
  avatar().flash('confused', VOICE_TIMING.confusedInfoMs);
  showNotice('info', text);
}

function endWithError(text: string, section?: string): void {
  engine.nextGeneration();
  stopSpeech();
  engine.dropTurn();
  meter('off');
  setPhase('error', { error: text });
  avatar().setState('idle');
  avatar().flash('confused', VOICE_TIMING.confusedErrorMs);
  showNotice('error', text, section);
  const gen = engine.gen;
  engine.later(VOICE_TIMING.errorNoticeMs, () => {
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

// Failures on the way to a recognition service: the core keeps the take, and the same take can be sent again.
const RETRYABLE_STT = new Set(['network', 'network_timeout', 'fal_network', 'fal_rate_limited', 'eleven_unavailable', 'eleven_rate_limited', 'stt_timeout']);

function transcriptionError(failure: unknown, path?: string): void {
  const error = toIpcError(failure);
  const code = error.code;
  if (path && RETRYABLE_STT.has(code)) {
    toast.error("Couldn't transcribe what you said", {
      id: 'voice-stt-retry',
      description: `${error.message} Your recording is kept.`,
      action: { label: 'Try again', onClick: () => void transcribeTake(engine.nextGeneration(), path) },
      durationMs: VOICE_TIMING.retryToastMs,
    });
    return endWithError("Couldn't transcribe — your recording is kept", 'voice');
  }
  if (/not_installed|model_missing|no_model|stt_missing|missing_model/.test(code)) {
    toast.error("Speech recognition isn't set up", {
      id: 'voice-stt-missing',
      description: 'Download a speech model in Settings → Voice to talk to Orvo.',
      action: { label: 'Open voice settings', onClick: openVoiceSettings },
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

function onScreen(conversationId: string | null): boolean {
  const route = useRouter.getState().route;
  return conversationId !== null && route.name === 'chat' && route.conversationId === conversationId;
}

function speechError(failure: unknown, conversationId: string | null = null): void {
  const away = conversationId !== null && !onScreen(conversationId);
  const message = toIpcError(failure).message;
  const action: ToastAction = away
    ? { label: 'Open conversation', onClick: () => useRouter.getState().go({ name: 'chat', conversationId }) }
    : { label: 'Voice settings', onClick: openVoiceSettings };
  toast.error("Couldn't play Orvo's voice", {
    id: 'voice-tts-failed',
    description: away ? `${message} The reply is in the conversation.` : message,
    action,
    durationMs: VOICE_TIMING.toastMs,
  });
  endWithError("Couldn't play the voice", 'voice');
}

// Once until the provider or the ElevenLabs voice changes.
function fallbackToast(failure: unknown): void {
  if (!engine.claimFallbackNotice()) return;
  const error = toIpcError(failure);
  const missing = /key_missing|no_api_key|no_credentials/.test(error.code);
  toast.show(missing ? "ElevenLabs isn't connected" : 'ElevenLabs is unavailable', {
    id: 'voice-eleven-fallback',
    description: missing
      ? 'Add your ElevenLabs API key in Voice settings. Using the system voice for now.'
      : `${error.message} Using the system voice for now.`,
    action: { label: 'Voice settings', onClick: openVoiceSettings },
    durationMs: VOICE_TIMING.toastMs,
  });
}

function finishTurn(turn: ReplyTurn): void {
  if (turn.idleTimer) clearTimeout(turn.idleTimer);
  if (!engine.releaseTurn(turn)) return;
  if (turn.gen !== engine.gen) return;
  engine.clearTimers();
  meter('off');
  setPhase('idle');
  avatar().setState('idle');
}

// Audible speech is "speaking"; 700 ms of quiet while more is to come is "thinking" again.
function followAudibility(isCurrent: () => boolean, stillRunning: () => boolean): (audible: boolean) => void {
  return (audible) => {
    if (!isCurrent()) return;
    if (audible) {
      meter('speech');
      setPhase('speaking');
      avatar().setState('speaking');
      return;
    }
    meter('off');
    engine.later(VOICE_TIMING.speakingBackMs, () => {
      if (isCurrent() && stillRunning() && !speechPlayer().playing() && useVoiceTurn.getState().phase === 'speaking') {
        setPhase('thinking');
        avatar().setState('thinking');
      }
    });
  };
}

function queueFor(turn: ReplyTurn): SpeechQueue {
  if (turn.queue) return turn.queue;
  const current = () => engine.turn === turn && turn.gen === engine.gen;
  const queue: SpeechQueue = new SpeechQueue(voiceSettings().tts, {
    allowFallback: true,
    onAudible: followAudibility(current, () => !turn.done && turn.queue === queue),
    onFallback: fallbackToast,
  });
  turn.queue = queue;
  queue.finished.then(
    () => finishTurn(turn),
    (failure: unknown) => {
      if (engine.turn === turn && turn.gen === engine.gen) speechError(failure, turn.conversationId);
    },
  );
  return queue;
}

function newTurn(gen: number, voiceTurn: boolean, conversationId: string | null, speakIt: boolean): ReplyTurn {
  return {
    gen,
    voiceTurn,
    conversationId,
    speak: speakIt,
    splitter: new SentenceSplitter(),
    fedChars: 0,
    done: false,
    cancelled: false,
    lastEventAt: Date.now(),
    idleTimer: null,
    queue: null,
  };
}

function speakPieces(turn: ReplyTurn, pieces: string[]): void {
  if (pieces.length === 0) return;
  const queue = queueFor(turn);
  for (const piece of pieces) queue.push(piece);
}

function feed(turn: ReplyTurn, event: AssistantTextEvent): void {
  turn.conversationId ??= event.conversationId;
  turn.fedChars += event.delta.length;
  turn.lastEventAt = Date.now();
  if (turn.voiceTurn && useVoiceTurn.getState().phase === 'thinking' && avatar().state !== 'thinking') avatar().setState('thinking');
  if (!turn.speak) return;
  speakPieces(turn, turn.splitter.push(event.delta));
  if (turn.idleTimer) clearTimeout(turn.idleTimer);
  turn.idleTimer = setTimeout(() => {
    if (engine.turn === turn && !turn.done) speakPieces(turn, turn.splitter.drainIdle());
  }, VOICE_TIMING.idleDrainMs);
}

function onText(event: AssistantTextEvent): void {
  const turn = engine.turn;
  if (turn && turn.gen === engine.gen && !turn.done) {
    const matches = turn.conversationId
      ? turn.conversationId === event.conversationId
      : turn.voiceTurn && event.source === 'voice';
    if (matches) return feed(turn, event);
  }
  considerTypedReply(event);
}

// A reply to a typed message, spoken when the settings ask for it and no voice exchange is running.
function considerTypedReply(event: AssistantTextEvent): void {
  if (!engine.firstSight(event.messageId)) return;
  if (event.source !== 'text') return;
  const voice = voiceSettings();
  if (!voice.enabled || voice.speakReplies !== 'always') return;
  const turn = engine.turn;
  if (turn && turn.voiceTurn && turn.gen === engine.gen) return;
  const phase = useVoiceTurn.getState().phase;
  if (!(phase === 'idle' || phase === 'error' || (turn && !turn.voiceTurn))) return;
  const gen = engine.nextGeneration();
  stopSpeech();
  clearNotice();
  const typed = newTurn(gen, false, event.conversationId, true);
  engine.beginTurn(typed);
  feed(typed, event);
}

function onDone(event: AssistantDoneEvent): void {
  const turn = engine.turn;
  if (!turn || turn.gen !== engine.gen || turn.done) return;
  if (turn.conversationId && turn.conversationId !== event.conversationId) return;
  turn.done = true;
  if (turn.idleTimer) clearTimeout(turn.idleTimer);
  const message = event.message as { status?: string; error?: string | null; blocks?: { type: string; text?: string }[] };
  if (message.status === 'error') {
    if (!turn.voiceTurn) {
      turn.queue?.stop();
      return finishTurn(turn);
    }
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
  if (!engine.begin()) return;
  wakeSuspension.releaseAll();
  void engine.chained(() => invoke('voice_capture_cancel')).catch(() => {});
  engine.follow(
    useVoiceTurn.subscribe((state, previous) => {
      const active = state.phase !== 'idle' && state.phase !== 'error';
      const was = previous.phase !== 'idle' && previous.phase !== 'error';
      if (active && !was) wakeSuspension.hold('voice');
      if (!active && was) wakeSuspension.release('voice');
    }),
    subscribe<{ rms?: number; speaking?: boolean }>(EVENTS.voiceLevel, (level) => {
      if (useVoiceTurn.getState().phase !== 'listening') return;
      engine.hearLevel(level?.speaking === true || (typeof level?.rms === 'number' && level.rms > 0.05));
      if (typeof level?.rms === 'number') levelMeter.feedMic(level.rms);
    }),
    subscribe(EVENTS.voiceAutostop, () => {
      if (useVoiceTurn.getState().phase === 'listening') void stop();
    }),
    onAssistantText(onText),
    onAssistantDone(onDone),
    useRouter.subscribe((state, previous) => {
      if (state.route === previous.route) return;
      const route = state.route;
      const turn = engine.turn;
      const phase = useVoiceTurn.getState().phase;
      if (!turn || (phase !== 'speaking' && phase !== 'thinking')) return;
      if (route.name !== 'chat' || route.conversationId === turn.conversationId) return;
      // The reply goes on in its conversation; only its speech stops.
      goIdle();
    }),
    useSettings.subscribe((state, previous) => {
      const now = state.settings.voice;
      const before = previous.settings.voice;
      if (now.tts.volume !== before.tts.volume) speechPlayer().setVolume(now.tts.volume);
      if (now.outputDevice !== before.outputDevice) speechPlayer().setOutputDevice?.(now.outputDevice);
      if (now.tts.provider !== before.tts.provider || now.tts.elevenVoiceId !== before.tts.elevenVoiceId)
        engine.rearmFallbackNotice();
      if (!now.enabled && before.enabled && useVoiceTurn.getState().phase !== 'idle') cancel();
    }),
  );
  levelMeter.onFrame(() => {
    const phase = useVoiceTurn.getState().phase;
    if (phase !== 'listening' && phase !== 'speaking') return;
    const shown: AvatarState = avatar().state;
    if (shown === phase || shown === 'happy' || shown === 'confused') return;
    avatar().setState(phase);
  });
  speechPlayer().setOutputDevice?.(voiceSettings().outputDevice);
}

async function startCapture(): Promise<void> {
  const voice = voiceSettings();
  const args = { device: voice.inputDevice ?? null, silenceMs: silenceSetting(voice.silenceMs), maxMs: VOICE_TIMING.maxMs };
  await engine.chained(() => invoke('voice_capture_start', args));
}

export async function start(target?: VoiceTarget): Promise<void> {
  startEngine();
  avatar().activity();
  if (useVoiceTurn.getState().phase === 'listening') return;
  if (!voiceSettings().enabled) {
    toast.show('Voice is turned off', {
      id: 'voice-disabled',
      description: 'Turn it on in Settings → Voice to talk to Orvo.',
      action: { label: 'Open voice settings', onClick: openVoiceSettings },
      durationMs: VOICE_TIMING.toastMs,
    });
    return;
  }
  const gen = engine.nextGeneration();
  stopSpeech();
  engine.dropTurn();
  clearNotice();
  engine.beginListening(target);
  speechPlayer().unlock();
  setPhase('listening', { transcript: '', error: null });
  avatar().setState('listening');
  meter('mic');
  try {
    try {
      await startCapture();
    } catch (failure) {
      const code = toIpcError(failure).code.toLowerCase();
      if (gen !== engine.gen || !/already|busy|in_progress|active/.test(code)) throw failure;
      await engine.chained(() => invoke('voice_capture_cancel')).catch(() => {});
      await startCapture();
    }
  } catch (failure) {
    if (gen === engine.gen) microphoneError(failure, "Couldn't start the microphone");
    return;
  }
  if (gen !== engine.gen || useVoiceTurn.getState().phase !== 'listening') return;
  engine.later(VOICE_TIMING.watchdogMs, () => {
    if (gen !== engine.gen || useVoiceTurn.getState().phase !== 'listening') return;
    if (!engine.heardOnlySilence(VOICE_TIMING.minLevelEvents)) return;
    void engine.chained(() => invoke('voice_capture_cancel')).catch(() => {});
    endWithInfo("I didn't hear anything.");
  });
}

export async function stop(): Promise<void> {
  if (useVoiceTurn.getState().phase !== 'listening') return;
  const gen = engine.nextGeneration();
  meter('off');
  setPhase('transcribing');
  avatar().setState('thinking');
  let take: CaptureResult;
  try {
    take = (await engine.chained(() => invoke('voice_capture_stop'))) as CaptureResult;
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
  await transcribeTake(gen, take.path);
}

// Recognition of one take and the send of its text; a failure that a retry can mend keeps the take.
async function transcribeTake(gen: number, path: string): Promise<void> {
  if (useVoiceTurn.getState().phase !== 'transcribing') {
    setPhase('transcribing');
    avatar().setState('thinking');
  }
  let text: string;
  try {
    text = String(await invoke('stt_transcribe', { path }));
  } catch (failure) {
    if (gen === engine.gen) transcriptionError(failure, path);
    return;
  }
  if (gen !== engine.gen) return;
  const cleaned = cleanTranscript(text);
  if (!cleaned) return endWithInfo();
  await send(gen, cleaned);
}

interface SendTarget {
  conversationId: string | null;
  projectId: string | null;
}

/** Where a voice send goes: the explicit target, the chat on screen, or the remembered voice conversation. */
export function chooseTarget(): SendTarget {
  const route = useRouter.getState().route;
  if (engine.target) return { conversationId: engine.target.conversationId, projectId: route.name === 'project' ? route.projectId : null };
  if (route.name === 'chat') return { conversationId: route.conversationId, projectId: null };
  const chat = useChat.getState();
  const remembered = useVoiceTurn.getState().conversationId;
  const usable =
    remembered !== null &&
    Date.now() - engine.lastSendAt <= VOICE_TIMING.rememberMs &&
    (!chat.loaded || chat.conversations.some((c) => c.id === remembered));
  if (route.name === 'project') {
    const meta = chat.conversations.find((c) => c.id === remembered);
    if (usable && meta?.projectId === route.projectId) return { conversationId: remembered, projectId: null };
    return { conversationId: null, projectId: route.projectId };
  }
  return { conversationId: usable ? remembered : null, projectId: null };
}

function sendError(failure: unknown): void {
  const error = toIpcError(failure);
  if (error.code === 'not_connected') return endWithError("Claude isn't connected", 'claude');
  if (error.code === 'busy') return endWithError('Orvo is still replying in that conversation');
  if (/claude|auth|login|logged|cli|no_mode|mode/.test(error.code)) {
    toast.error('Connect Claude to get answers', {
      id: 'voice-claude',
      description: error.message,
      action: { label: 'Claude settings', onClick: () => useRouter.getState().go({ name: 'settings', section: 'claude' }) },
      durationMs: VOICE_TIMING.toastMs,
    });
    return endWithError("Claude isn't connected", 'claude');
  }
  endWithError(`Couldn't send: ${error.message}`);
}

function watchInactivity(turn: ReplyTurn): void {
  engine.later(VOICE_TIMING.inactivityCheckMs, () => {
    if (engine.turn !== turn || turn.done) return;
    const streaming = turn.conversationId !== null && Boolean(useChat.getState().streaming[turn.conversationId]);
    if (streaming || Date.now() - turn.lastEventAt <= VOICE_TIMING.inactivityMs) return watchInactivity(turn);
    console.warn('[voice] No reply activity for a minute; ending the voice turn.');
    if (turn.queue) {
      turn.done = true;
      for (const piece of turn.splitter.flush()) turn.queue.push(piece);
      turn.queue.end();
    } else finishTurn(turn);
  });
}

async function send(gen: number, text: string): Promise<void> {
  setPhase('thinking', { transcript: text });
  avatar().setState('thinking');
  const target = chooseTarget();
  const turn = newTurn(gen, true, target.conversationId, voiceSettings().speakReplies !== 'never');
  engine.beginTurn(turn);
  watchInactivity(turn);
  const model = useComposer.getState().model;
  const attempt = (conversationId: string | null) =>
    useChat.getState().send({
      conversationId,
      text,
      source: 'voice',
      navigate: false,
      model,
      ...(conversationId === null && target.projectId ? { projectId: target.projectId } : {}),
    });
  let sentTo: string;
  try {
    try {
      sentTo = await attempt(target.conversationId);
    } catch (failure) {
      if (target.conversationId === null || gen !== engine.gen || toIpcError(failure).code !== 'not_found') throw failure;
      turn.conversationId = null;
      sentTo = await attempt(null);
    }
  } catch (failure) {
    if (engine.turn === turn) sendError(failure);
    return;
  }
  engine.noteSend(Date.now());
  if (turn.cancelled) {
    void useChat.getState().stop(sentTo);
    return;
  }
  if (engine.turn !== turn) return;
  if (turn.conversationId !== null && turn.conversationId !== sentTo) {
    if (turn.queue) turn.queue.stop();
    turn.queue = null;
    turn.splitter = new SentenceSplitter();
    turn.fedChars = 0;
  }
  turn.conversationId = sentTo;
  useVoiceTurn.setState({ conversationId: sentTo });
}

export function cancel(): void {
  startEngine();
  const phase = useVoiceTurn.getState().phase;
  clearNotice();
  if (phase === 'listening' || phase === 'transcribing') void engine.chained(() => invoke('voice_capture_cancel')).catch(() => {});
  const turn = engine.turn;
  if (turn && phase === 'thinking') {
    turn.cancelled = true;
    if (turn.conversationId) void useChat.getState().stop(turn.conversationId);
  }
  goIdle();
}

export function stopSpeaking(): void {
  const phase = useVoiceTurn.getState().phase;
  if (phase === 'listening' || phase === 'transcribing') {
    speechPlayer().stop();
    return;
  }
  goIdle();
}

export function toggle(target?: VoiceTarget): void {
  startEngine();
  const now = Date.now();
  if (!engine.acceptToggle(now, VOICE_TIMING.toggleDebounceMs)) return;
  const phase = useVoiceTurn.getState().phase;
  if (phase === 'idle' || phase === 'error') void start(target);
  else if (phase === 'listening') void stop();
  else if (phase === 'transcribing' || phase === 'thinking') cancel();
  else {
    stopSpeaking();
    void start(target);
  }
}

/** Sends a text as if it had been spoken; an empty one listens instead. */
export async function sendText(text: string, target?: VoiceTarget): Promise<void> {
  startEngine();
  avatar().activity();
  if (!voiceSettings().enabled) return;
  const cleaned = cleanTranscript(text);
  if (!cleaned) return start(target);
  const phase = useVoiceTurn.getState().phase;
  if (phase === 'listening' || phase === 'transcribing') void engine.chained(() => invoke('voice_capture_cancel')).catch(() => {});
  const gen = engine.nextGeneration();
  stopSpeech();
  engine.dropTurn();
  clearNotice();
  engine.aim(target);
  meter('off');
  speechPlayer().unlock();
  useVoiceTurn.setState({ error: null });
  await send(gen, cleaned);
}

/** The wake word was heard; `command` is what followed it. */
export function wake(command: string | null | undefined): void {
  startEngine();
  const voice = voiceSettings();
  if (!voice.enabled || voice.wake.mode === 'off') return;
  const now = Date.now();
  if (engine.wakeTooSoon(now, VOICE_TIMING.wakeDebounceMs)) return;
  const phase = useVoiceTurn.getState().phase;
  if (phase === 'listening' || phase === 'transcribing') return;
  engine.noteWake(now);
  void windowOps.bringToFront();
  avatar().activity();
  avatar().play('nod');
  avatar().setState('listening');
  const chime = () => (voice.wake.chime ? speechPlayer().chime?.().catch(() => {}) : undefined);
  const said = typeof command === 'string' ? command.trim() : '';
  if (said) {
    void chime();
    void sendText(said);
    return;
  }
  void chime();
  setTimeout(() => void start(), VOICE_TIMING.afterChimeMs);
}

function busy(): boolean {
  const phase = useVoiceTurn.getState().phase;
  return phase === 'listening' || phase === 'transcribing' || phase === 'thinking';
}

const BUSY = () => new IpcError('voice_busy', 'Orvo is in a voice conversation right now.');

async function speakLoose(gen: number, tts: TtsSettings, pieces: string[], allowFallback: boolean, drivesPhase: boolean): Promise<void> {
  const current = () => engine.isCurrent(gen) && engine.isLoose(queue);
  const queue: SpeechQueue = new SpeechQueue(tts, {
    allowFallback,
    onFallback: allowFallback ? fallbackToast : undefined,
    onAudible: drivesPhase
      ? followAudibility(current, () => queue.active())
      : (audible) => {
          if (!current()) return;
          meter(audible ? 'speech' : 'off');
          avatar().setState(audible ? 'speaking' : 'idle');
        },
  });
  engine.setLoose(queue);
  for (const piece of pieces) queue.push(piece);
  queue.end();
  try {
    await queue.finished;
  } finally {
    if (current()) {
      engine.setLoose(null);
      meter('off');
      if (drivesPhase) setPhase('idle');
      avatar().setState('idle');
    }
  }
}

/** Speaks a text outside any exchange (an alarm's label, a greeting). */
export async function speak(text: string): Promise<void> {
  startEngine();
  if (!voiceSettings().enabled) throw new IpcError('voice_disabled', 'Voice is turned off in Settings.');
  if (busy()) throw BUSY();
  const pieces = splitWhole(text);
  if (pieces.length === 0) return;
  const gen = engine.nextGeneration();
  stopSpeech();
  engine.dropTurn();
  speechPlayer().unlock();
  await speakLoose(gen, voiceSettings().tts, pieces, true, true);
}

const SAMPLE_EN = "Hi, I'm Orvo. This is how I'll sound when I answer you.";
const SAMPLE_CS = 'Ahoj, já jsem Orvo. Takhle budu znít, když ti budu odpovídat.';

function czechOrEnglish(tag: string): 'cs' | 'en' | null {
  const t = tag.toLowerCase();
  if (/(^|[^a-z])cs([^a-z]|$)|czech|cestina|čeština/.test(t)) return 'cs';
  if (/(^|[^a-z])en([^a-z]|$)|english/.test(t)) return 'en';
  return null;
}

/** The language a preview's sample is spoken in. */
export function previewLanguage(tts: TtsSettings): 'cs' | 'en' {
  if (tts.provider === 'system' && tts.systemVoice) {
    const known = engine.systemVoices.find((v) => v.id === tts.systemVoice);
    const lang = czechOrEnglish(known ? known.language : tts.systemVoice);
    if (lang) return lang;
  }
  const settings = useSettings.getState().settings;
  for (const chosen of [settings.personality.language, settings.voice.stt.language]) {
    if (chosen && chosen !== 'auto') return chosen.toLowerCase().startsWith('cs') ? 'cs' : 'en';
  }
  return typeof navigator !== 'undefined' && navigator.language.toLowerCase().startsWith('cs') ? 'cs' : 'en';
}

/** Speaks a sample with the given settings, for the voice settings. */
export async function preview(tts: TtsSettings, text?: string): Promise<void> {
  startEngine();
  if (busy()) throw BUSY();
  const sample = text?.trim() || (previewLanguage(tts) === 'cs' ? SAMPLE_CS : SAMPLE_EN);
  const gen = engine.nextGeneration();
  stopSpeech();
  engine.dropTurn();
  speechPlayer().unlock();
  wakeSuspension.hold('preview');
  try {
    await speakLoose(gen, tts, splitWhole(sample), false, false);
  } finally {
    wakeSuspension.release('preview');
  }
}

function voiceGroup(voice: SystemVoice): number {
  const lang = czechOrEnglish(voice.language);
  return lang === 'cs' ? 0 : lang === 'en' ? 1 : 2;
}

/** The system voices, Czech first, English second, each group by name. */
export async function systemVoices(): Promise<SystemVoice[]> {
  if (!isDesktopApp()) return [];
  const answer = await invoke('tts_system_voices');
  const list = (Array.isArray(answer) ? answer : []).filter(
    (v): v is SystemVoice => typeof v === 'object' && v !== null && typeof (v as SystemVoice).id === 'string',
  );
  list.sort((a, b) => voiceGroup(a) - voiceGroup(b) || String(a.name).localeCompare(String(b.name)));
  engine.setSystemVoices(list);
  return list;
}

/** Whether the talk button can do anything here. */
export function voiceAvailable(): boolean {
  return isDesktopApp();
}

/** Test hook: a fresh engine. */
export function resetVoiceEngine(): void {
  engine.resetForTest();
  levelMeter.onFrame(null);
  useVoiceTurn.setState({ phase: 'idle', transcript: '', error: null, conversationId: null });
  clearNotice();
}
