import { describe, expect, it } from 'vitest';
import { cleanTranscript } from './cleanTranscript';

describe('cleanTranscript', () => {
  it.each([
    ['[BLANK_AUDIO]', ''],
    ['(music)', ''],
    ['*silence*', ''],
    ['Thanks for watching!', ''],
    ['YOU.', ''],
    ['...', ''],
    ['  hey   orwo, what time is it? ', 'hey Orvo, what time is it?'],
    ['Ask ORBO about [noise] tomorrow', 'Ask Orvo about tomorrow'],
    ['Morbo stays', 'Morbo stays'],
  ])('%s', (input, want) => {
    expect(cleanTranscript(input)).toBe(want);
  });
});
