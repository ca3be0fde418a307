// The intro that covers the main window while the boot sequence runs: a short choreography of the
// avatar, a paced progress bar, a greeting, and a fade. It always ends, and ends exactly once.
import { useCallback, useEffect, useRef, useState } from 'react';
import { playIntroTicks } from '../lib/sound';
import { greetOwner } from '../lib/clock';
import { useAvatarMood } from './avatarMood';
import { BOOT_FIRST_LABEL, useBootProgress } from '../stores/boot';
import { Avatar } from './Avatar';
import { useWindowSize } from './useWindowSize';
import './intro.css';

export type IntroMode = 'full' | 'short' | 'off';
type Variant = 'full' | 'short' | 'reduced';

interface IntroScreenProps {
  /** `startup.animation` once the settings have loaded, null before. */
  mode: string | null;
  profileName: string;
  reducedMotion: boolean;
  sounds: boolean;
  onEnd: (handedOver: boolean) => void;
}

export const INTRO_TIMING = {
  modeWaitMs: 700,
  imagesWaitMs: 1200,
  stillWorkingMs: 7000,
  giveUpMs: 16000,
  percentStepMs: 90,
  choreographyMs: { full: 3700, short: 600, reduced: 500 } as Record<Variant, number>,
  pacedStartMs: { full: 3200, short: 150, reduced: 350 } as Record<Variant, number>,
  pacedRunMs: { full: 1100, short: 1050, reduced: 1200 } as Record<Variant, number>,
  greetingMs: { full: 1300, short: 1000, reduced: 1000 } as Record<Variant, number>,
  fadeMs: { full: 300, short: 300, reduced: 350 } as Record<Variant, number>,
};

function fixMode(mode: string | null): IntroMode | null {
  if (mode === null) return null;
  return mode === 'off' || mode === 'short' ? mode : 'full';
}

/** The avatar in the intro: the smaller of 0.46 × height and 0.42 × width, within 200 to 440 px. */
export function introAvatarSize(width: number, height: number): number {
  return Math.round(Math.min(440, Math.max(200, Math.min(0.46 * height, 0.42 * width))));
}

/** Resolves when the avatar's images can be drawn; ours are inline vector shapes, so at once. */
function avatarImagesReady(): Promise<void> {
  return Promise.resolve();
}

export function IntroScreen({ mode, profileName, reducedMotion, sounds, onEnd }: IntroScreenProps) {
  const boot = useBootProgress();
  const { width, height } = useWindowSize();
  const [fixedMode, setFixedMode] = useState<IntroMode | null>(() => fixMode(mode));
  const [startedAt, setStartedAt] = useState<number | null>(null);
  const [now, setNow] = useState(() => Date.now());
  const [skippedAt, setSkippedAt] = useState<number | null>(null);
  const [greetingAt, setGreetingAt] = useState<number | null>(null);
  const [exitAt, setExitAt] = useState<number | null>(null);
  const [percent, setPercent] = useState(1);
  const percentAt = useRef(0);
  const ended = useRef(false);
  const greeting = useRef<string>('');
  const lastWorkingLabel = useRef(boot.done ? BOOT_FIRST_LABEL : boot.label);
  if (!boot.done) lastWorkingLabel.current = boot.label;

  const variant: Variant = reducedMotion ? 'reduced' : fixedMode === 'short' ? 'short' : 'full';

  const end = useCallback(() => {
    if (ended.current) return;
    ended.current = true;
    const mood = useAvatarMood.getState();
    if (mood.state === 'idle') mood.flash('happy', 1500);
    onEnd(fixedMode === 'full' || fixedMode === 'short');
  }, [onEnd, fixedMode]);

  // The mode is fixed once the settings have loaded, or as "full" after 700 ms.
  useEffect(() => {
    if (fixedMode !== null) return;
    const resolved = fixMode(mode);
    if (resolved !== null) {
      setFixedMode(resolved);
      return;
    }
    const timer = setTimeout(() => setFixedMode((m) => m ?? 'full'), INTRO_TIMING.modeWaitMs);
    return () => clearTimeout(timer);
  }, [mode, fixedMode]);

  // Mode off: nothing to show; the intro ends with the boot.
  useEffect(() => {
    if (fixedMode === 'off' && boot.done) end();
  }, [fixedMode, boot.done, end]);

  // Wait for the avatar's images (at most 1.2 s), then start the choreography.
  useEffect(() => {
    if (fixedMode === null || fixedMode === 'off') return;
    let cancelled = false;
    const begin = () => {
      if (cancelled) return;
      cancelled = true;
      setStartedAt(Date.now());
      playIntroTicks(sounds && fixedMode === 'full' && !reducedMotion);
    };
    const timer = setTimeout(begin, INTRO_TIMING.imagesWaitMs);
    void avatarImagesReady().then(begin);
    return () => {
      cancelled = true;
      clearTimeout(timer);
    };
    // The start is taken once; later changes of the inputs do not restart it.
  }, [fixedMode]);

  const elapsed = startedAt === null ? 0 : now - startedAt;
  const pacedStart = INTRO_TIMING.pacedStartMs[variant];
  const pacedRun = INTRO_TIMING.pacedRunMs[variant];
  const skipped = skippedAt !== null;
  const barShownAt = startedAt === null ? null : skipped ? Math.min(skippedAt!, startedAt + pacedStart) : startedAt + pacedStart;
  const barVisible = barShownAt !== null && now >= barShownAt;
  const pacedEnded = skipped || elapsed >= pacedStart + pacedRun;
  const paced = pacedEnded ? 1 : elapsed < pacedStart ? 0 : (0.92 * (elapsed - pacedStart)) / pacedRun;
  const shown = Math.min(boot.progress, paced);
  const sinceBar = barVisible ? now - barShownAt! : 0;
  const choreographyDone = skipped || elapsed >= INTRO_TIMING.choreographyMs[variant];

  const target = Math.min(100, Math.max(1, Math.round(shown * 100)));

  // The percentage moves at most every 90 ms, and always when it reaches 100.
  useEffect(() => {
    if (target === percent) return;
    if (target === 100 || now - percentAt.current >= INTRO_TIMING.percentStepMs) {
      percentAt.current = now;
      setPercent(target);
    }
  }, [target, now, percent]);

  // The greeting comes once the boot is done, the paced run is over and the bar has filled.
  useEffect(() => {
    if (greetingAt !== null || startedAt === null) return;
    if (boot.done && pacedEnded && shown >= 0.995) {
      greeting.current = greetOwner(new Date(), profileName);
      setGreetingAt(Date.now());
    }
  }, [boot.done, pacedEnded, shown, greetingAt, startedAt, profileName]);

  useEffect(() => {
    if (greetingAt !== null && exitAt === null && now - greetingAt >= INTRO_TIMING.greetingMs[variant]) setExitAt(Date.now());
  }, [greetingAt, exitAt, now, variant]);

  // A boot that never finishes cannot hold the intro past 16 s after the bar appeared.
  useEffect(() => {
    if (exitAt === null && barVisible && !boot.done && sinceBar >= INTRO_TIMING.giveUpMs) setExitAt(Date.now());
  }, [barVisible, boot.done, sinceBar, exitAt]);

  useEffect(() => {
    if (exitAt === null) return;
    const timer = setTimeout(end, INTRO_TIMING.fadeMs[variant]);
    return () => clearTimeout(timer);
  }, [exitAt, end, variant]);

  // The clock moves when something shown can change: at each step of the choreography and every 90 ms
  // while the bar fills. In between the style sheet animates, and the page's script stays idle.
  useEffect(() => {
    if (startedAt === null || exitAt !== null || ended.current) return;
    const due = [barShownAt!];
    if (!skipped) due.push(startedAt + INTRO_TIMING.choreographyMs[variant], startedAt + pacedStart + pacedRun);
    if (barVisible && !pacedEnded) due.push(now + INTRO_TIMING.percentStepMs);
    if (target !== percent) due.push(percentAt.current + INTRO_TIMING.percentStepMs);
    if (!boot.done) due.push(barShownAt! + INTRO_TIMING.stillWorkingMs, barShownAt! + INTRO_TIMING.giveUpMs);
    if (greetingAt !== null) due.push(greetingAt + INTRO_TIMING.greetingMs[variant]);
    const next = Math.min(...due.filter((at) => at > now));
    if (!Number.isFinite(next)) return;
    const timer = setTimeout(() => setNow(Math.max(Date.now(), next)), Math.max(0, next - Date.now()));
    return () => clearTimeout(timer);
  });

  const skip = useCallback(() => {
    if (exitAt !== null || startedAt === null) return;
    if (greetingAt !== null) setExitAt(Date.now());
    else if (skippedAt === null) setSkippedAt(Date.now());
  }, [exitAt, greetingAt, skippedAt, startedAt]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Enter' || event.key === 'Escape') {
        event.preventDefault();
        skip();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [skip]);

  if (fixedMode === 'off') return <div className="intro" aria-hidden="true" />;

  // "Ready" waits for the bar to fill: until then the last step's label stays.
  const working = boot.done ? lastWorkingLabel.current : boot.label;
  const label = boot.done
    ? percent >= 100
      ? boot.label
      : working
    : barVisible && sinceBar >= INTRO_TIMING.stillWorkingMs
      ? `Still working — ${working.charAt(0).toLowerCase()}${working.slice(1)}…`
      : working;
  const size = introAvatarSize(width, height);

  return (
    <div
      className={`intro${exitAt !== null ? ' exiting' : ''}`}
      style={{ ['--intro-fade' as string]: `${INTRO_TIMING.fadeMs[variant]}ms`, ['--intro-ms' as string]: `${INTRO_TIMING.choreographyMs[variant]}ms` }}
      onClick={skip}
      data-phase={exitAt !== null ? 'exit' : greetingAt !== null ? 'greeting' : choreographyDone ? 'loading' : 'intro'}
    >
      <div className="intro-stage" style={{ width: size, height: size }}>
        {startedAt !== null && !choreographyDone && variant === 'full' && (
          <>
            <span className="intro-ripple" style={{ animationDelay: '0.35s' }} />
            <span className="intro-ripple" style={{ animationDelay: '1.15s' }} />
            <span className="intro-ripple" style={{ animationDelay: '1.95s' }} />
          </>
        )}
        {startedAt !== null && <Avatar size={size} className={`intro-avatar${choreographyDone ? ' final' : ''}`} />}
      </div>
      {greetingAt !== null ? (
        <div className="intro-greeting">{greeting.current}</div>
      ) : barVisible ? (
        <div className="intro-loading">
          <div className="intro-caption">
            <span>Preparing Orvo</span>
            <span>{percent}%</span>
          </div>
          <div className="progress" role="progressbar" aria-label="Preparing Orvo" aria-valuenow={percent} aria-valuemin={0} aria-valuemax={100}>
            <div style={{ width: `${percent}%` }} />
          </div>
          <div className="intro-label">{label}</div>
        </div>
      ) : (
        <div className="intro-loading" style={{ visibility: 'hidden' }} />
      )}
    </div>
  );
}
