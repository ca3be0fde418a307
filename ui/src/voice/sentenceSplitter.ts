// Cuts streamed markdown into speakable pieces: whole sentences, lines and code blocks, held back until
// a piece is long enough to sound natural, with forced cuts in very long lines.
import { speakableText } from './speakableText';

const FIRST_MIN = 12;
const LATER_MIN = 40;
const FIRST_FORCED = 140;
const LATER_FORCED = 260;

const TERMINATORS = '.!?…;';
const RUN = '.!?…';
const CLOSERS = '"\'”“’»)]*_';
const SOFT = ',:–—';
const OPENERS = '([{"\'“‘«';

const ABBREVIATIONS = new Set(
  (
    'e.g i.e etc vs mr mrs ms dr prof inc ltd jr sr st no approx fig dept est např tj tzn atd apod tzv resp popř ' +
    'př č čp str mj aj ing mgr bc doc phdr mudr judr kč hod min sv ul tel cca viz srov nám náč roč odst písm zn ' +
    's.r.o a.s spol mld mil tis'
  ).split(' '),
);

const isBlank = (c: string | undefined) => c === ' ' || c === '\t' || c === '\n';
const isWordChar = (c: string) => /[\p{L}\p{N}.]/u.test(c);

// Whether the "." at `i` (followed by white space) ends nothing: an abbreviation, an initial, a list
// number or an ordinal or decimal number.
function notFinal(buf: string, i: number, lineStart: number): boolean {
  let s = i;
  while (s > 0 && isWordChar(buf[s - 1])) s--;
  const word = buf.slice(s, i);
  if (!word) return false;
  if (ABBREVIATIONS.has(word.toLowerCase())) return true;
  if (/^\p{Lu}$/u.test(word) && (s === 0 || isBlank(buf[s - 1]) || OPENERS.includes(buf[s - 1]))) return true;
  if (/^\d+$/.test(word)) {
    if (buf.slice(lineStart, s).trim() === '') return true;
    let j = i + 1;
    while (buf[j] === ' ' || buf[j] === '\t') j++;
    if (j >= buf.length) return true;
    if (/[\p{Ll}\d]/u.test(buf[j])) return true;
  }
  return false;
}

// The index after which the buffer can be cut, or -1 to wait for more text.
function findCut(buf: string, atEnd: boolean, forced: number): number {
  let lineStart = 0;
  let soft = -1;
  let weak = -1;
  for (let i = 0; i < buf.length; i++) {
    if (i === lineStart) {
      const fence = /^[ \t]*(```|~~~)/.exec(buf.slice(i));
      if (fence) {
        const nl = buf.indexOf('\n', i);
        if (nl < 0) return atEnd ? buf.length : -1;
        let at = nl + 1;
        while (at < buf.length) {
          const end = buf.indexOf('\n', at);
          const line = buf.slice(at, end < 0 ? buf.length : end);
          if (line.trimStart().startsWith(fence[1])) {
            if (end < 0) return atEnd ? buf.length : -1;
            return end + 1;
          }
          if (end < 0) break;
          at = end + 1;
        }
        return atEnd ? buf.length : -1;
      }
    }
    const c = buf[i];
    if (c === '\n') {
      if (buf.slice(lineStart, i).trim() !== '') return i + 1;
      lineStart = i + 1;
      continue;
    }
    if (TERMINATORS.includes(c)) {
      let j = i + 1;
      while (j < buf.length && RUN.includes(buf[j])) j++;
      while (j < buf.length && CLOSERS.includes(buf[j])) j++;
      if (j >= buf.length) {
        if (!atEnd) return -1;
        if (c === ';') {
          soft = j;
          continue;
        }
        return j;
      }
      if (!isBlank(buf[j])) {
        i = j - 1;
        continue;
      }
      if (c === ';') {
        soft = j;
        i = j - 1;
        continue;
      }
      if (c === '.' && j === i + 1 && notFinal(buf, i, lineStart)) continue;
      return j;
    }
    if (SOFT.includes(c)) soft = i + 1;
    else if (c === ' ') weak = i + 1;
    if (i - lineStart + 1 >= forced) {
      const half = forced / 2;
      if (soft > half) return soft;
      if (weak > half) return weak;
    }
  }
  if (atEnd) {
    const trimmed = buf.trimEnd();
    const last = trimmed[trimmed.length - 1];
    if (last && (TERMINATORS.includes(last) || CLOSERS.includes(last))) return buf.length;
  }
  return -1;
}

function joinPieces(carry: string, text: string): string {
  return /[.!?…:;,]["'”“’»)\]]*$/.test(carry) ? `${carry} ${text}` : `${carry}. ${text}`;
}

export class SentenceSplitter {
  private buf = '';
  private carry = '';
  private emitted = 0;
  private readonly firstMin: number;
  private readonly min: number;

  constructor(firstMin = FIRST_MIN, min = LATER_MIN) {
    this.firstMin = firstMin;
    this.min = min;
  }

  /** Adds streamed text; answers the pieces that can be cut now. */
  push(text: string): string[] {
    this.buf += text.replace(/\r\n?/g, '\n');
    return this.cut(false);
  }

  /** Cuts as at the end of the text and also lets go of what is held back. */
  drainIdle(): string[] {
    const out = this.cut(true);
    this.release(out);
    return out;
  }

  /** Everything left, cleaned. */
  flush(): string[] {
    const out = this.cut(true);
    const rest = this.buf;
    this.buf = '';
    this.accept(rest, out);
    this.release(out);
    return out;
  }

  private release(out: string[]): void {
    if (!this.carry) return;
    out.push(this.carry);
    this.carry = '';
    this.emitted++;
  }

  private cut(atEnd: boolean): string[] {
    const out: string[] = [];
    for (;;) {
      const forced = this.emitted === 0 && !this.carry ? FIRST_FORCED : LATER_FORCED;
      const at = findCut(this.buf, atEnd, forced);
      if (at <= 0) break;
      const piece = this.buf.slice(0, at);
      this.buf = this.buf.slice(at);
      this.accept(piece, out);
    }
    return out;
  }

  private accept(piece: string, out: string[]): void {
    const text = speakableText(piece);
    if (!text) return;
    const joined = this.carry ? joinPieces(this.carry, text) : text;
    const min = this.emitted === 0 ? this.firstMin : this.min;
    if (joined.length >= min) {
      out.push(joined);
      this.carry = '';
      this.emitted++;
    } else {
      this.carry = joined;
    }
  }
}

/** A whole text split at once: the first piece may be as short as one character. */
export function splitWhole(text: string): string[] {
  const splitter = new SentenceSplitter(1);
  return [...splitter.push(text), ...splitter.flush()];
}
