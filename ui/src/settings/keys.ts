// Key combinations as the core stores them ("Ctrl+Alt+V"): how they are shown, and what the recorder refuses.
import type { ShortcutBinding } from '../stores/settings';

const MODIFIERS = new Set(['Ctrl', 'Alt', 'Shift', 'Super', 'Control', 'CommandOrControl', 'CmdOrCtrl']);

const CAPS: Record<string, string> = {
  Super: 'Super',
  CommandOrControl: 'Ctrl',
  CmdOrCtrl: 'Ctrl',
  Control: 'Ctrl',
  Backquote: '`',
  Minus: '-',
  Equal: '=',
  BracketLeft: '[',
  BracketRight: ']',
  Backslash: '\\',
  Semicolon: ';',
  Quote: "'",
  Comma: ',',
  Period: '.',
  Slash: '/',
  Up: '↑',
  Down: '↓',
  Left: '←',
  Right: '→',
};

export function comboParts(combo: string | null | undefined): string[] {
  return (combo ?? '').split('+').filter((part) => part !== '');
}

/** One label per key cap. */
export function keyCaps(combo: string | null | undefined): string[] {
  return comboParts(combo).map((part) => CAPS[part] ?? part);
}

export function plainKeys(combo: string): string[] {
  return comboParts(combo).filter((part) => !MODIFIERS.has(part));
}

export const CHORD_REFUSED =
  'This one takes a single key plus modifiers (like Ctrl + Alt + V). Two plain keys at once work in Shortcuts.';

/** Keys that the hook would swallow when pressed alone: typing them no longer reaches any app. */
const TYPING_KEY = /^(?:[A-Za-z]|[0-9]|Space|Enter|Tab|Backspace)$/;

export function singleKeyWarning(combo: string): string | null {
  const parts = comboParts(combo);
  if (parts.length !== 1 || MODIFIERS.has(parts[0]) || !TYPING_KEY.test(parts[0])) return null;
  return `Heads up: “${parts[0]}” alone will no longer type in any app. Add Ctrl/Alt/Super, or use two keys together.`;
}

export interface RecordedVerdict {
  accept: boolean;
  message: string | null;
}

/** What the recorder does with a finished combination. */
export function judgeRecorded(combo: string, allowChords: boolean): RecordedVerdict {
  if (!allowChords && plainKeys(combo).length > 1) return { accept: false, message: CHORD_REFUSED };
  return { accept: true, message: singleKeyWarning(combo) };
}

/** True when another enabled binding fires on the same keys, so only one of the two will run. */
export function inConflict(binding: ShortcutBinding, all: ShortcutBinding[]): boolean {
  if (!binding.enabled) return false;
  const keys = binding.keys.toLowerCase();
  return all.some((other) => other.id !== binding.id && other.enabled && other.keys !== '' && other.keys.toLowerCase() === keys);
}
