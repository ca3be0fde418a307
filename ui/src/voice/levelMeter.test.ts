import { describe, expect, it } from 'vitest';
import { levelToUnit, smoothStep } from './levelMeter';

const MIC = [-56, -16] as const;

describe('levelMeter', () => {
  it.each([
    [0, 0],
    [Number.NaN, 0],
    [-0.5, 0],
    [10 ** (-56 / 20), 0],
    [10 ** (-36 / 20), 0.5],
    [10 ** (-16 / 20), 1],
    [3, 1],
  ])('maps a microphone level of %f to %f', (raw, unit) => {
    expect(levelToUnit(raw, MIC)).toBeCloseTo(unit, 6);
  });

  it('rises by half the gap, falls by 0.16 of it, and snaps to zero below 0.003', () => {
    expect(smoothStep(0, 1)).toBeCloseTo(0.5);
    expect(smoothStep(1, 0)).toBeCloseTo(0.84);
    expect(smoothStep(0.0035, 0)).toBe(0);
  });
});
