import { expect, it } from 'vitest';
import { homeAvatarSize, homeHeadline } from './HomePage';

it.each([
  ['a 1,000 px window at scale 1.2', 1000, 1.2, 456],
  ['a 1,000 px window at scale 1', 1000, 1, 380],
  ['a 700 px window (height less 440)', 700, 1, 260],
  ['a short window is raised to 140', 500, 1, 140],
  ['scale is limited to 0.8', 1000, 0.2, 304],
  ['an unset scale counts as 1', 1000, undefined, 380],
])('home avatar for %s', (_name, height, scale, size) => {
  expect(homeAvatarSize(height, scale)).toBe(size);
});

it('greets by the first word of the profile name, by the hour', () => {
  expect(homeHeadline(new Date(2026, 2, 11, 19, 0), '  Ada Lovelace  ')).toBe('Good evening, Ada');
  expect(homeHeadline(new Date(2026, 2, 11, 11, 59), '')).toBe('Good morning');
  expect(homeHeadline(new Date(2026, 2, 11, 12, 0), '   ')).toBe('Good afternoon');
  expect(homeHeadline(new Date(2026, 2, 11, 4, 59), 'Ada')).toBe('Good evening, Ada');
});
