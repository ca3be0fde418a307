import { describe, expect, it } from 'vitest';
import { SentenceSplitter, splitWhole } from './sentenceSplitter';
import { speakableText } from './speakableText';

function streamed(text: string): string[] {
  const splitter = new SentenceSplitter();
  const out: string[] = [];
  for (const ch of text) out.push(...splitter.push(ch));
  return [...out, ...splitter.flush()];
}

describe('SentenceSplitter', () => {
  it.each([
    ['an abbreviation', 'We met Dr. Novak at the station and talked for hours. Then we went home together.', 2],
    ['a Czech abbreviation', 'Přijdu cca. v osm hodin ráno, pokud to půjde. Potom se uvidí, co dál bude.', 2],
    ['an initial', 'The letter was signed by J. Smith from the office downstairs. He sent it on Monday.', 2],
    ['a Czech ordinal date', 'Schůzka bude 5. května v kanceláři na náměstí. Přijďte prosím včas a připravení.', 2],
    ['a decimal', 'The price went up by 3.5 percent over the last quarter. Analysts expected less.', 2],
  ])('does not cut after %s', (_name, text, pieces) => {
    const out = streamed(text);
    expect(out).toHaveLength(pieces);
    expect(out[0].endsWith('.')).toBe(true);
  });

  it('cuts after a number followed by a capitalised word', () => {
    const out = streamed('The answer to the question you asked is 42. Everything else follows from it.');
    expect(out).toEqual(['The answer to the question you asked is 42.', 'Everything else follows from it.']);
  });

  it('speaks around a fenced code block and nothing of the code', () => {
    const out = streamed('Here is the fix for the loop you asked about.\n```ts\nconst x = 1;\n```\nRun it again and it works now.');
    expect(out.join(' ')).not.toContain('const');
    expect(out.join(' ')).toContain('Here is the fix');
    expect(out.join(' ')).toContain('Run it again');
  });

  it('holds a short first sentence until the next one, and drains it alone when idle', () => {
    const splitter = new SentenceSplitter();
    expect(splitter.push('Sure. ')).toEqual([]);
    expect(splitter.push('I can help you with that right away. ')).toEqual(['Sure. I can help you with that right away.']);
    const idle = new SentenceSplitter();
    expect(idle.push('Okay. ')).toEqual([]);
    expect(idle.drainIdle()).toEqual(['Okay.']);
  });

  it('splits a whole text with a first minimum of one', () => {
    expect(splitWhole('Hi.')).toEqual(['Hi.']);
  });

  it('cuts a very long line at a soft point', () => {
    const long = `${'word, '.repeat(40)}end`;
    const splitter = new SentenceSplitter();
    const out = splitter.push(long);
    expect(out.length).toBeGreaterThan(0);
    expect(out[0].length).toBeLessThanOrEqual(140);
  });
});

describe('speakableText', () => {
  it.each([
    ['links keep their text', 'See [the docs](https://x.org/a) now', 'See the docs now'],
    ['bare addresses go', 'Open https://example.com/a?b=1 please', 'Open please'],
    ['short code is read, long code is not', 'Run `npm test` or `a = b; c()`', 'Run npm test or'],
    ['lists and headings', '# Title\n- one\n- two', 'Title. one. two'],
    ['emoji and bold', '**Done** 🎉 👍🏽', 'Done'],
    ['arrows', 'A → B', 'A, B'],
    ['windows paths', 'Saved to C:\\Users\\me\\notes.txt', 'Saved to notes.txt'],
    ['linux paths', 'Saved to /home/me/Orvo/notes.txt and (~/Orvo/plan.md), not km/h or and/or', 'Saved to notes.txt and (plan.md), not km/h or and/or'],
    ['tables', '| a | b |\n|---|---|\n| 1 | 2 |\nAfter', 'After'],
    ['nothing speakable', '```\ncode\n```', ''],
  ])('%s', (_name, input, want) => {
    expect(speakableText(input)).toBe(want);
  });
});
