// The core's lab answers, as its own test writes them for a seeded lab.db (tests/lab/golden/answers), held to
// the result types the page declares for those commands: every declared field present with its type, and no
// field the page does not know of. A rename or a change of shape on either side fails here.
import { readdirSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

const here = (path: string) => fileURLToPath(new URL(path, import.meta.url));
const goldenDir = here('../../../tests/lab/golden/answers/');

function loadChecker() {
  const config = ts.getParsedCommandLineOfConfigFile(here('../../tsconfig.json'), {}, {
    ...ts.sys,
    onUnRecoverableConfigFileDiagnostic: () => {},
  })!;
  const file = here('../commands.ts');
  const program = ts.createProgram([file], { ...config.options, noEmit: true });
  const checker = program.getTypeChecker();
  const source = program.getSourceFile(file)!;
  const map = source.statements.find((s): s is ts.InterfaceDeclaration => ts.isInterfaceDeclaration(s) && s.name.text === 'Commands')!;
  const commands = checker.getTypeAtLocation(map.name);
  const resultOf = (command: string): ts.Type | null => {
    const entry = checker.getPropertyOfType(commands, command);
    if (!entry) return null;
    const result = checker.getPropertyOfType(checker.getTypeOfSymbolAtLocation(entry, map), 'result');
    return result ? checker.getTypeOfSymbolAtLocation(result, map) : null;
  };
  return { checker, resultOf };
}

type Checker = ts.TypeChecker;

function shown(value: unknown): string {
  const text = JSON.stringify(value) ?? 'undefined';
  return text.length > 60 ? `${text.slice(0, 57)}...` : text;
}

// Every way `value` departs from `type`, each with the path where it does.
function mismatches(checker: Checker, value: unknown, type: ts.Type, path: string): string[] {
  const f = type.flags;
  const wrong = () => [`${path}: ${shown(value)} is not ${checker.typeToString(type)}`];
  if (f & (ts.TypeFlags.Any | ts.TypeFlags.Unknown)) return [];
  if (type.isUnion()) {
    let best: string[] | null = null;
    for (const member of type.types) {
      const found = mismatches(checker, value, member, path);
      if (found.length === 0) return [];
      // An object that matches no member is best explained by the member of its own kind.
      if (value !== null && typeof value === 'object' && member.flags & ts.TypeFlags.Object && !best) best = found;
    }
    return best ?? wrong();
  }
  if (f & ts.TypeFlags.Null) return value === null ? [] : wrong();
  if (f & (ts.TypeFlags.Undefined | ts.TypeFlags.Void)) return value === undefined ? [] : wrong();
  if (type.isStringLiteral() || type.isNumberLiteral()) return value === type.value ? [] : wrong();
  if (f & ts.TypeFlags.BooleanLiteral) return value === (checker.typeToString(type) === 'true') ? [] : wrong();
  if (f & ts.TypeFlags.StringLike) return typeof value === 'string' ? [] : wrong();
  if (f & ts.TypeFlags.NumberLike) return typeof value === 'number' ? [] : wrong();
  if (f & ts.TypeFlags.BooleanLike) return typeof value === 'boolean' ? [] : wrong();
  if (checker.isArrayType(type) || checker.isTupleType(type)) {
    if (!Array.isArray(value)) return wrong();
    const args = checker.getTypeArguments(type as ts.TypeReference);
    return value.flatMap((item, i) =>
      mismatches(checker, item, checker.isTupleType(type) ? (args[i] ?? args[args.length - 1]) : args[0], `${path}[${i}]`),
    );
  }
  if (f & (ts.TypeFlags.Object | ts.TypeFlags.Intersection)) {
    if (value === null || typeof value !== 'object' || Array.isArray(value)) return wrong();
    const record = value as Record<string, unknown>;
    const found: string[] = [];
    const declared = new Set<string>();
    for (const prop of checker.getPropertiesOfType(type)) {
      declared.add(prop.name);
      const optional = (prop.flags & ts.SymbolFlags.Optional) !== 0;
      if (!(prop.name in record)) {
        if (!optional) found.push(`${path}.${prop.name}: declared by the page, missing from the core's answer`);
        continue;
      }
      found.push(...mismatches(checker, record[prop.name], checker.getTypeOfSymbol(prop), `${path}.${prop.name}`));
    }
    const index = checker.getIndexInfosOfType(type).find((info) => info.keyType.flags & ts.TypeFlags.String);
    for (const key of Object.keys(record)) {
      if (declared.has(key)) continue;
      if (index) found.push(...mismatches(checker, record[key], index.type, `${path}.${key}`));
      else found.push(`${path}.${key}: written by the core, unknown to the page`);
    }
    return found;
  }
  return wrong();
}

describe("the core's lab answers", () => {
  const files = readdirSync(goldenDir).filter((name) => name.endsWith('.json')).sort();
  const { checker, resultOf } = loadChecker();

  it('cover the read commands', () => {
    expect(files.length).toBeGreaterThanOrEqual(20);
  });

  it.each(files)('%s matches the result type the page declares', (name) => {
    const command = name.replace(/\.json$/, '');
    const type = resultOf(command);
    expect(type, `${command} is not in the page's command map`).not.toBeNull();
    const answer: unknown = JSON.parse(readFileSync(goldenDir + name, 'utf8'));
    expect(mismatches(checker, answer, type!, command)).toEqual([]);
  });

  // The checker itself, on types written here: each drift it must name, and what it must let through.
  it.each([
    ['a field read under another name', '{ experimentId: string; note?: string }', { experimentId: 'E', claim: 'x' },
      ['v.claim: written by the core, unknown to the page']],
    ['a list read as a text', '{ limitations: string | null }', { limitations: ['a'] }, ['v.limitations: ["a"] is not string | null']],
    ['a declared field the core leaves out', '{ id: string; title: string }', { id: 'H' },
      ['v.title: declared by the page, missing from the core\'s answer']],
    ['null, an optional field and an index signature', '{ a: number | null; b?: string; c: Record<string, number> }',
      { a: null, c: { x: 1 } }, []],
    ['a literal union', "{ kind: 'long' | 'short' }", { kind: 'flat' }, ['v.kind: "flat" is not "long" | "short"']],
  ])('the checker on %s', (_name, declared, value, expected) => {
    const text = `export type V = ${declared};`;
    const host = ts.createCompilerHost({ strict: true });
    const getSourceFile = host.getSourceFile.bind(host);
    host.getSourceFile = (fileName, target) => (fileName === 'v.ts' ? ts.createSourceFile(fileName, text, target) : getSourceFile(fileName, target));
    const program = ts.createProgram({ rootNames: ['v.ts'], options: { strict: true, noEmit: true }, host });
    const c = program.getTypeChecker();
    const alias = program.getSourceFile('v.ts')!.statements[0] as ts.TypeAliasDeclaration;
    expect(mismatches(c, value, c.getTypeAtLocation(alias.name), 'v')).toEqual(expected);
  });
});
