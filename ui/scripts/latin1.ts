// Scripts written in Latin-1. WebKit holds a script's decoded source for as long as the page lives, at one byte
// a character while every character is Latin-1 and two once a single one is not: one "…" in a chunk doubles
// what the chunk costs each web process. So each UTF-16 unit past Latin-1 is written as a \u escape, which
// means the same in a string, a template, a regular expression and a name; only a tagged template sees the
// text as written (its raw strings), so those are left as they are.
import { parseAst, type Plugin } from 'vite';

const WIDE = /[^\x00-\xff]/;

type Node = { type?: string; start?: number; end?: number; [key: string]: unknown };

function visit(node: unknown, seen: (node: Node) => void) {
  if (!node || typeof node !== 'object') return;
  if (Array.isArray(node)) {
    for (const child of node) visit(child, seen);
    return;
  }
  const n = node as Node;
  if (typeof n.type === 'string') seen(n);
  for (const key in n) if (key !== 'parent') visit(n[key], seen);
}

/** What a program means in its text: its strings, its templates' cooked text and its names, in order; the
 * spans of its tagged templates go to `tagged`. */
function meaning(ast: unknown, tagged?: Array<[number, number]>): unknown[] {
  const out: unknown[] = [];
  visit(ast, (n) => {
    if (n.type === 'Literal' && typeof n.value === 'string') out.push(n.value);
    else if (n.type === 'TemplateElement') out.push((n.value as { cooked: string | null }).cooked);
    else if (n.type === 'Identifier') out.push(n.name);
    else if (n.type === 'TaggedTemplateExpression') tagged?.push([n.start ?? 0, n.end ?? 0]);
  });
  return out;
}

/** `code` with every unit past Latin-1 escaped, outside tagged templates; the same program. */
export function latin1Source(code: string): string {
  if (!WIDE.test(code)) return code;
  const kept: Array<[number, number]> = [];
  const before = meaning(parseAst(code), kept);
  const inKept = (at: number) => kept.some(([start, end]) => at >= start && at < end);
  const out = code.replace(/(\\*)([^\x00-\xff])/g, (whole, slashes: string, unit: string, at: number) => {
    if (inKept(at + slashes.length)) return whole;
    // An odd run of backslashes escapes the character itself ("\…" is "…"): the \u escape takes its place.
    const lead = slashes.length % 2 ? slashes.slice(1) : slashes;
    return `${lead}\\u${unit.charCodeAt(0).toString(16).padStart(4, '0')}`;
  });
  const after = meaning(parseAst(out));
  if (before.length !== after.length || before.some((value, i) => value !== after[i]))
    throw new Error('writing the script in Latin-1 changed what it says');
  return out;
}

/** Rewrites every script chunk of the build with latin1Source. */
export function latin1Scripts(): Plugin {
  return {
    name: 'orvo-latin1-scripts',
    apply: 'build',
    generateBundle(_options, bundle) {
      for (const output of Object.values(bundle))
        if (output.type === 'chunk') output.code = latin1Source(output.code);
    },
  };
}
