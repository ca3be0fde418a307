import { describe, expect, it } from 'vitest';
import { latin1Source } from './latin1';

// Runs a module's text and returns what it exports as `result`.
const run = (code: string): unknown => new Function(`${code.replace('export const result', 'var result')}; return result;`)();

describe('latin1Source', () => {
  it.each([
    ['a string', 'export const result = "Checking…";'],
    ['a template with a substitution', 'const n = 3; export const result = `Signing in… ${n} → done`;'],
    ['a character outside the basic plane', 'export const result = "chart 📈".length + "📈";'],
    ['Latin-1 next to a wider character', 'export const result = "café — naïve";'],
    ['an identity escape', 'export const result = "\\…" + "\\\\…";'],
    ['a regular expression', 'export const result = [/…+/.test("……"), /[😀-🙏]/u.test("🙂"), /\\…/.test("…")];'],
    ['a name', 'const π = 3; export const result = π * 2;'],
    ['a property name', 'const o = { "→": 1, ü: 2 }; export const result = o["→"] + o.ü;'],
  ])('writes %s in Latin-1 with the same meaning', (_, code) => {
    const out = latin1Source(code);
    expect(out).not.toMatch(/[^\x00-\xff]/);
    expect(run(out)).toEqual(run(code));
  });

  it('leaves a tagged template as written, since its raw text would change', () => {
    const code = 'const tag = (s) => s.raw[0]; export const result = [tag`a…b`, "c…"];';
    const out = latin1Source(code);
    expect(out).toContain('tag`a…b`');
    expect(out).toContain('"c\\u2026"');
    expect(run(out)).toEqual(['a…b', 'c…']);
  });

  it('returns a script already in Latin-1 unchanged', () => {
    const code = 'export const result = "plain ascii, and café";';
    expect(latin1Source(code)).toBe(code);
  });
});
