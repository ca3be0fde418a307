// One type check of the page against the core. In a single program: every golden lab answer the core's own
// test writes for a seeded lab.db (tests/lab/golden/answers), as a literal of its command's result type, so
// a field the page does not know, one it declares that the core leaves out, or one of another shape fails;
// and the planted drifts of testing/typecheck/drifts.ts, each of which must fail with its marked text while
// nothing else does. The page's own types against the generated ones are `npm run typecheck`'s.
import { readdirSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

const here = (path: string) => fileURLToPath(new URL(path, import.meta.url));
const goldenDir = here('../../tests/lab/golden/answers/');
const answersFile = here('./testing/typecheck/goldenAnswers.ts');
const driftsFile = here('./testing/typecheck/drifts.ts');

const goldenNames = readdirSync(goldenDir).filter((name) => name.endsWith('.json')).sort();

// Each answer on its own line, so an error names its command.
function answersSource(): string {
  const lines = ["import type { CommandResult } from '../../commands';", ''];
  for (const name of goldenNames) {
    const command = name.replace(/\.json$/, '');
    const answer = JSON.stringify(JSON.parse(readFileSync(goldenDir + name, 'utf8')));
    lines.push(`export const ${command}: CommandResult<'${command}'> = ${answer};`);
  }
  return lines.join('\n') + '\n';
}

interface Found {
  file: string;
  line: number;
  text: string;
}

function check(): Found[] {
  const config = ts.getParsedCommandLineOfConfigFile(here('../tsconfig.json'), {}, {
    ...ts.sys,
    onUnRecoverableConfigFileDiagnostic: () => {},
  })!;
  const options = { ...config.options, noEmit: true };
  const host = ts.createCompilerHost(options);
  const getSourceFile = host.getSourceFile.bind(host);
  const answers = answersSource();
  host.getSourceFile = (fileName, target, ...rest) =>
    fileName === answersFile ? ts.createSourceFile(fileName, answers, target) : getSourceFile(fileName, target, ...rest);
  const fileExists = host.fileExists.bind(host);
  host.fileExists = (fileName) => fileName === answersFile || fileExists(fileName);
  const program = ts.createProgram({ rootNames: [answersFile, driftsFile], options, host });
  return [answersFile, driftsFile].flatMap((file) => {
    const source = program.getSourceFile(file)!;
    return ts.getPreEmitDiagnostics(program, source).map((d) => ({
      file,
      line: source.getLineAndCharacterOfPosition(d.start ?? 0).line + 1,
      text: ts.flattenDiagnosticMessageText(d.messageText, '\n'),
    }));
  });
}

// The drifts file's marked lines: line number and the text its error must hold.
function plantedErrors(): Map<number, string> {
  const planted = new Map<number, string>();
  readFileSync(driftsFile, 'utf8')
    .split('\n')
    .forEach((line, i) => {
      const mark = line.match(/\/\/ error: (.*)$/);
      if (mark) planted.set(i + 1, mark[1]);
    });
  return planted;
}

describe('the page type-checked against the core', () => {
  const found = check();

  it('covers the lab read commands', () => {
    expect(goldenNames.length).toBeGreaterThanOrEqual(20);
  });

  it("takes every golden answer as its command's result", () => {
    const commandAt = (line: number) => answersSource().split('\n')[line - 1]?.match(/^export const (\w+)/)?.[1];
    expect(found.filter((f) => f.file === answersFile).map((f) => `${commandAt(f.line)}: ${f.text}`)).toEqual([]);
  });

  it('fails each planted drift with its text, and nothing else', () => {
    const planted = plantedErrors();
    expect(planted.size).toBeGreaterThanOrEqual(12);
    const drifts = found.filter((f) => f.file === driftsFile);
    const unplanned = drifts.filter((f) => !planted.has(f.line)).map((f) => `line ${f.line}: ${f.text}`);
    expect(unplanned).toEqual([]);
    const missed = [...planted]
      .filter(([line, text]) => !drifts.some((f) => f.line === line && f.text.includes(text)))
      .map(([line, text]) => `line ${line}: ${text} | got: ${drifts.filter((f) => f.line === line).map((f) => f.text).join(' / ')}`);
    expect(missed).toEqual([]);
  });
});
