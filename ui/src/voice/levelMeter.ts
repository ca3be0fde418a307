// One smoothed 0..1 level for the avatar, from the microphone while listening and from the speech output
// while speaking. Runs on animation frames only while there is something to show.
import { create } from 'zustand';
import { speechPlayer } from './speechPlayer';

export type MeterMode = 'off' | 'mic' | 'speech';

const MIC_DB = [-56, -16] as const;
const SPEECH_DB = [-48, -12] as const;
const RISE = 0.5;
const FALL = 0.16;
const FLOOR = 0.003;

/** A raw level on a decibel scale between `floor` and `ceiling`, as 0..1. */
export function levelToUnit(x: number, [floor, ceiling]: readonly [number, number]): number {
  if (!(typeof x === 'number' && x > 0)) return 0;
  const db = 20 * Math.log10(Math.min(1, x));
  return Math.min(1, Math.max(0, (db - floor) / (ceiling - floor)));
}

/** The smoothed level, for whatever draws it. */
export const useVoiceLevel = create<{ level: number }>()(() => ({ level: 0 }));

let mode: MeterMode = 'off';
let micRaw = 0;
let smoothed = 0;
let frame: number | null = null;
let onFrame: (() => void) | null = null;

function target(): number {
  if (mode === 'mic') return levelToUnit(micRaw, MIC_DB);
  if (mode === 'speech') return levelToUnit(speechPlayer().level?.() ?? 0, SPEECH_DB);
  return 0;
}

/** One step of the smoothing towards the target. */
export function smoothStep(current: number, goal: number): number {
  const next = current + (goal - current) * (goal > current ? RISE : FALL);
  return next < FLOOR ? 0 : next;
}

function tick(): void {
  frame = null;
  smoothed = smoothStep(smoothed, target());
  useVoiceLevel.setState({ level: smoothed });
  onFrame?.();
  schedule();
}

function schedule(): void {
  if (frame !== null || typeof requestAnimationFrame === 'undefined') return;
  if (mode === 'off' && smoothed <= 0) return;
  if (typeof document !== 'undefined' && document.hidden) return;
  frame = requestAnimationFrame(tick);
}

if (typeof document !== 'undefined') document.addEventListener('visibilitychange', schedule);

export const levelMeter = {
  setMode(next: MeterMode): void {
    mode = next;
    if (next !== 'mic') micRaw = 0;
    schedule();
  },
  feedMic(rms: number): void {
    micRaw = rms;
    schedule();
  },
  /** The one callback run on every frame. */
  onFrame(callback: (() => void) | null): void {
    onFrame = callback;
  },
  mode: (): MeterMode => mode,
};

/** Test hook. */
export function resetLevelMeter(): void {
  if (frame !== null && typeof cancelAnimationFrame !== 'undefined') cancelAnimationFrame(frame);
  frame = null;
  mode = 'off';
  micRaw = 0;
  smoothed = 0;
  onFrame = null;
  useVoiceLevel.setState({ level: 0 });
}
