import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { resetAvatarMood, useAvatarMood, watchAvatarActivity } from './avatarMood';

beforeEach(() => {
  vi.useFakeTimers();
  resetAvatarMood();
});
afterEach(() => vi.useRealTimers());

const mood = () => useAvatarMood.getState();

it('a flash returns to the state before it, thinking and speaking returning to idle', () => {
  mood().setState('listening');
  mood().flash('happy');
  expect(mood().state).toBe('happy');
  vi.advanceTimersByTime(1600);
  expect(mood().state).toBe('listening');
  mood().setState('thinking');
  mood().flash('confused', 500);
  vi.advanceTimersByTime(500);
  expect(mood().state).toBe('idle');
});

it('a flash that has been replaced in the meantime does not return', () => {
  mood().flash('happy');
  mood().setState('speaking');
  vi.advanceTimersByTime(5000);
  expect(mood().state).toBe('speaking');
});

it('sleeps after the idle minutes and wakes with a stretch on input', () => {
  const stop = watchAvatarActivity(() => 1);
  vi.advanceTimersByTime(60_000);
  expect(mood().state).toBe('sleeping');
  window.dispatchEvent(new Event('keydown'));
  expect(mood().state).toBe('idle');
  expect(mood().gesture?.name).toBe('stretch');
  stop();
});

it('never sleeps when the setting is 0 or not a number', () => {
  for (const minutes of [0, Number.NaN]) {
    const stop = watchAvatarActivity(() => minutes);
    vi.advanceTimersByTime(3_600_000);
    expect(mood().state).toBe('idle');
    stop();
  }
});
