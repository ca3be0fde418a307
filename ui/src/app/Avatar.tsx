// Orvo's avatar: a small robot whose face follows the mood store.
import { useEffect, useId, useState } from 'react';
import { useVoiceLevel } from '../voice/levelMeter';
import { useAvatarMood, type AvatarState } from './avatarMood';
import './avatar.css';

export const BLINK_EVERY_MS = 5200;
// A blink is one pose held for a moment rather than an animation: the window is drawn twice (eyes shut, then
// open) instead of on every frame of a quarter of a second, which at rest was most of what Home cost.
export const BLINK_POSES: readonly (readonly [BlinkPose, number])[] = [['shut', 130]];
export type BlinkPose = 'shut';

// A blink now and then while the eyes are open and the window is seen; nothing runs in between.
function useBlink(open: boolean): BlinkPose | undefined {
  const [pose, setPose] = useState<BlinkPose | undefined>(undefined);
  useEffect(() => {
    if (!open) return;
    let next: ReturnType<typeof setTimeout> | undefined;
    const step = (index: number) => {
      const entry = BLINK_POSES[index];
      setPose(entry?.[0]);
      if (entry) next = setTimeout(() => step(index + 1), entry[1]);
    };
    const every = setInterval(() => {
      if (document.hidden) return;
      clearTimeout(next);
      step(0);
    }, BLINK_EVERY_MS);
    return () => {
      clearInterval(every);
      clearTimeout(next);
      setPose(undefined);
    };
  }, [open]);
  return pose;
}

interface AvatarProps {
  size: number;
  glow?: boolean;
  state?: AvatarState;
  className?: string;
}

function Eyes({ state }: { state: AvatarState }) {
  if (state === 'happy') {
    return (
      <g className="eyes" fill="none" stroke="#efe6ff" strokeWidth="6" strokeLinecap="round">
        <path d="M74 92 q9 -11 18 0" />
        <path d="M108 92 q9 -11 18 0" />
      </g>
    );
  }
  if (state === 'sleeping') {
    return (
      <g className="eyes" fill="none" stroke="#cdb8ff" strokeWidth="5" strokeLinecap="round" opacity="0.8">
        <path d="M74 91 q9 6 18 0" />
        <path d="M108 91 q9 6 18 0" />
      </g>
    );
  }
  const left = state === 'confused' ? { y: 86, h: 10 } : { y: 80, h: 20 };
  return (
    <g className="eyes" fill="#efe6ff">
      <rect className="eye" x="76" y={left.y} width="14" height={left.h} rx="7" />
      <rect className="eye" x="110" y="80" width="14" height="20" rx="7" />
    </g>
  );
}

export function Avatar({ size, glow = true, state: forced, className }: AvatarProps) {
  const mood = useAvatarMood((s) => s.state);
  const state = forced ?? mood;
  const level = useVoiceLevel((s) => s.level);
  const blink = useBlink(state !== 'happy' && state !== 'sleeping');
  const id = useId().replace(/:/g, '');
  const shell = `shell-${id}`;
  const visor = `visor-${id}`;
  return (
    <span
      className={`avatar ${className ?? ''}`}
      data-state={state}
      data-blink={blink}
      style={{ width: size, height: size, ['--voice-level' as string]: level.toFixed(3) }}
    >
      {glow && <span className="avatar-glow" />}
      <svg viewBox="0 0 200 200" role="img" aria-label="Orvo">
        <defs>
          <linearGradient id={shell} x1="40" y1="30" x2="160" y2="190" gradientUnits="userSpaceOnUse">
            <stop offset="0" stopColor="#f7f3ff" />
            <stop offset="0.6" stopColor="#d9cbfb" />
            <stop offset="1" stopColor="#a98df0" />
          </linearGradient>
          <linearGradient id={visor} x1="60" y1="62" x2="140" y2="116" gradientUnits="userSpaceOnUse">
            <stop offset="0" stopColor="#231a3a" />
            <stop offset="1" stopColor="#0c0915" />
          </linearGradient>
        </defs>
        <g className="float" transform={state === 'confused' ? 'rotate(-6 100 110)' : undefined}>
          <ellipse cx="100" cy="190" rx="42" ry="6" fill="rgb(0 0 0 / 0.22)" />
          {/* arms */}
          <rect className="shell-part" x="40" y="140" width="22" height="36" rx="11" fill={`url(#${shell})`} transform="rotate(16 51 146)" />
          <rect className="shell-part" x="138" y="140" width="22" height="36" rx="11" fill={`url(#${shell})`} transform="rotate(-16 149 146)" />
          {/* body */}
          <rect className="shell-part" x="62" y="132" width="76" height="52" rx="26" fill={`url(#${shell})`} />
          <circle cx="100" cy="156" r="7" fill="#9d6bff" opacity="0.85" />
          {/* antenna */}
          <path d="M100 40 V22" stroke="#cbb8f6" strokeWidth="5" strokeLinecap="round" />
          <circle cx="100" cy="18" r="7" fill="#9d6bff" />
          {/* head */}
          <rect className="shell-part" x="36" y="38" width="128" height="104" rx="44" fill={`url(#${shell})`} />
          <rect x="52" y="60" width="96" height="60" rx="30" fill={`url(#${visor})`} />
          <path d="M64 70 q14 -8 34 -6" stroke="rgb(255 255 255 / 0.28)" strokeWidth="4" strokeLinecap="round" fill="none" />
          <Eyes state={state} />
          {state === 'speaking' && <rect className="mouth" x="92" y="106" width="16" height="3" rx="1.5" fill="#efe6ff" />}
          <ellipse cx="48" cy="106" rx="7" ry="5" fill="#ff8fc8" opacity="0.45" />
          <ellipse cx="152" cy="106" rx="7" ry="5" fill="#ff8fc8" opacity="0.45" />
          {state === 'sleeping' && (
            <text x="150" y="44" fill="#cdb8ff" fontSize="20" fontWeight="700" fontFamily="inherit">
              z
            </text>
          )}
        </g>
      </svg>
    </span>
  );
}
