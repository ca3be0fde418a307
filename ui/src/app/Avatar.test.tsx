import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mount, unmountAll } from '../chat/testing/render';
import { Avatar, BLINK_EVERY_MS } from './Avatar';

// The poses the avatar's eyes take over `ms`, sampled every `stepMs`, each change recorded once.
function posesOver(avatar: Element, ms: number, stepMs = 10): (string | null)[] {
  const poses: (string | null)[] = [avatar.getAttribute('data-blink')];
  for (let at = 0; at < ms; at += stepMs) {
    act(() => vi.advanceTimersByTime(stepMs));
    const pose = avatar.getAttribute('data-blink');
    if (pose !== poses[poses.length - 1]) poses.push(pose);
  }
  return poses;
}

describe('the avatar blinking', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    unmountAll();
    vi.restoreAllMocks();
    vi.useRealTimers();
  });

  it('shuts its eyes for a moment once every blink period: two drawings, no animation', () => {
    const { container } = mount(<Avatar size={120} state="idle" />);
    const avatar = container.querySelector('.avatar')!;
    expect(posesOver(avatar, 2 * BLINK_EVERY_MS + 500)).toEqual([null, 'shut', null, 'shut', null]);
  });

  it.each([
    ['asleep', 'sleeping' as const, false],
    ['happy', 'happy' as const, false],
    ['in a hidden window', 'idle' as const, true],
  ])('does not blink %s', (_case, state, hidden) => {
    vi.spyOn(document, 'hidden', 'get').mockReturnValue(hidden);
    const { container } = mount(<Avatar size={120} state={state} />);
    expect(posesOver(container.querySelector('.avatar')!, 2 * BLINK_EVERY_MS)).toEqual([null]);
  });
});
