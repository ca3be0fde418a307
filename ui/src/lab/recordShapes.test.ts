// Each lab record's fields as the core's field tables declare them (tests/lab/golden/record_shapes.json,
// held to the tables by the core's own test), held key for key to the type the page declares for that record:
// the same keys, none optional, each of the same kind and nullable exactly when the core may write null.
// Unlike the answers, this holds even where the seeded answers leave a list empty or a value set.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

const here = (path: string) => fileURLToPath(new URL(path, import.meta.url));
const shapes: Record<string, Record<string, string>> = JSON.parse(
  readFileSync(here('../../../tests/lab/golden/record_shapes.json'), 'utf8'),
);

// The page's type of each record the core describes.
const declared: Record<string, [file: string, name: string]> = {
  hypothesis: ['./researchTypes.ts', 'Hypothesis'],
  decision: ['./types.ts', 'LabDecision'],
  kbEntry: ['./types.ts', 'KbEntry'],
  experiment: ['./researchTypes.ts', 'Experiment'],
  task: ['./types.ts', 'LabTask'],
  mission: ['./types.ts', 'Mission'],
  objection: ['./researchTypes.ts', 'Objection'],
  review: ['./researchTypes.ts', 'AgentReview'],
  strategy: ['./backtestTypes.ts', 'Strategy'],
  strategyVersion: ['./backtestTypes.ts', 'StrategyVersion'],
  backtest: ['./backtestTypes.ts', 'Backtest'],
  audit: ['./backtestTypes.ts', 'Audit'],
  agent: ['./types.ts', 'AgentInfo'],
};

// A value's kind as the core's tables name it: "string", "number", "string[]", "object[]", "object", with
// " | null" when null is allowed; "undefined" joins in for an optional member.
function shapeOf(checker: ts.TypeChecker, type: ts.Type): string {
  const parts = type.isUnion() ? type.types : [type];
  const kinds = new Set<string>();
  let nullable = false;
  for (const part of parts) {
    const f = part.flags;
    if (f & ts.TypeFlags.Null) nullable = true;
    else if (f & ts.TypeFlags.Undefined) kinds.add('undefined');
    else if (f & ts.TypeFlags.StringLike) kinds.add('string');
    else if (f & ts.TypeFlags.NumberLike) kinds.add('number');
    else if (f & ts.TypeFlags.BooleanLike) kinds.add('boolean');
    else if (checker.isArrayType(part)) {
      const item = checker.getTypeArguments(part as ts.TypeReference)[0];
      kinds.add(`${shapeOf(checker, item)}[]`);
    } else if (f & ts.TypeFlags.Object) kinds.add('object');
    else kinds.add(checker.typeToString(part));
  }
  return [...[...kinds].sort(), ...(nullable ? ['null'] : [])].join(' | ');
}

// Every way the declared type departs from the core's fields.
function departures(checker: ts.TypeChecker, type: ts.Type, fields: Record<string, string>): string[] {
  const found: string[] = [];
  const props = checker.getPropertiesOfType(type);
  for (const prop of props) {
    const shape = shapeOf(checker, checker.getTypeOfSymbol(prop));
    const optional = (prop.flags & ts.SymbolFlags.Optional) !== 0;
    if (!(prop.name in fields)) found.push(`${prop.name}: declared by the page, never written by the core`);
    else if (optional) found.push(`${prop.name}: optional in the page, always written by the core`);
    else if (shape !== fields[prop.name]) found.push(`${prop.name}: the page has ${shape}, the core writes ${fields[prop.name]}`);
  }
  for (const key of Object.keys(fields))
    if (!props.some((p) => p.name === key)) found.push(`${key}: written by the core, unknown to the page`);
  return found;
}

function programOf(files: string[], host?: ts.CompilerHost) {
  const options = { strict: true, noEmit: true, skipLibCheck: true };
  return ts.createProgram({ rootNames: files, options, host });
}

function typeNamed(program: ts.Program, file: string, name: string): ts.Type {
  const checker = program.getTypeChecker();
  const source = program.getSourceFile(file)!;
  const declaration = source.statements.find(
    (s): s is ts.InterfaceDeclaration | ts.TypeAliasDeclaration =>
      (ts.isInterfaceDeclaration(s) || ts.isTypeAliasDeclaration(s)) && s.name.text === name,
  )!;
  return checker.getTypeAtLocation(declaration.name);
}

describe("the lab records' declared types", () => {
  const files = Object.values(declared).map(([file]) => here(file));
  const program = programOf([...new Set(files)]);
  const checker = program.getTypeChecker();

  it('cover every record the core describes', () => {
    expect(Object.keys(declared).sort()).toEqual(Object.keys(shapes).sort());
  });

  it.each(Object.entries(declared))('%s matches the core\'s fields', (record, [file, name]) => {
    expect(departures(checker, typeNamed(program, here(file), name), shapes[record])).toEqual([]);
  });

  // The comparison itself, on types written here: each drift it must name, and what it must let through.
  it.each([
    ['the same fields', "{ a: string | null; b: 'x' | 'y'; c: { k: string }[]; d: number }",
      { a: 'string | null', b: 'string', c: 'object[]', d: 'number' }, []],
    ['a field on the page only', '{ a: string; extra?: string }', { a: 'string' },
      ['extra: declared by the page, never written by the core']],
    ['a field in the core only', '{ a: string }', { a: 'string', b: 'number' }, ['b: written by the core, unknown to the page']],
    ['an optional field the core always writes', '{ a?: string | null }', { a: 'string | null' },
      ['a: optional in the page, always written by the core']],
    ['a nullable field declared as never null', '{ a: string }', { a: 'string | null' },
      ['a: the page has string, the core writes string | null']],
    ['a field declared nullable the core never leaves null', '{ a: string[] | null }', { a: 'string[]' },
      ['a: the page has string[] | null, the core writes string[]']],
  ])('the comparison on %s', (_name, text, fields, expected) => {
    const source = `export type V = ${text};`;
    const host = ts.createCompilerHost({ strict: true });
    const getSourceFile = host.getSourceFile.bind(host);
    host.getSourceFile = (fileName, target) =>
      fileName === 'v.ts' ? ts.createSourceFile(fileName, source, target) : getSourceFile(fileName, target);
    const p = programOf(['v.ts'], host);
    expect(departures(p.getTypeChecker(), typeNamed(p, 'v.ts', 'V'), fields)).toEqual(expected);
  });
});
