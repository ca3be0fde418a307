import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

const here = (path: string) => fileURLToPath(new URL(path, import.meta.url));

function coreCommandNames(): string[] {
  const table = readFileSync(here('../../src/core/command_table.cpp'), 'utf8');
  return [...table.matchAll(/\{"([a-z0-9_]+)",\s*(?:Sync|Async),/g)].map((m) => m[1]).sort();
}

function mapKeys(): string[] {
  const source = ts.createSourceFile('commands.ts', readFileSync(here('./commands.ts'), 'utf8'), ts.ScriptTarget.Latest);
  const map = source.statements.find((s): s is ts.InterfaceDeclaration => ts.isInterfaceDeclaration(s) && s.name.text === 'Commands');
  return (map?.members ?? []).map((m) => (m.name as ts.Identifier).text).sort();
}

describe('the command map', () => {
  it('names exactly the commands of the core table', () => {
    const core = coreCommandNames();
    expect(core.length).toBeGreaterThan(100);
    expect(mapKeys()).toEqual(core);
  });

  it('rejects a misspelt command at type-check time', () => {
    const config = ts.getParsedCommandLineOfConfigFile(here('../tsconfig.json'), {}, {
      ...ts.sys,
      onUnRecoverableConfigFileDiagnostic: () => {},
    })!;
    const bad = here('./testing/typecheck/misspelt.ts');
    const program = ts.createProgram([bad], { ...config.options, noEmit: true });
    const errors = ts.getPreEmitDiagnostics(program, program.getSourceFile(bad));
    const texts = errors.map((e) => ts.flattenDiagnosticMessageText(e.messageText, '\n'));
    expect(texts.some((t) => t.includes(`'"vault_lst"'`) && t.includes('keyof Commands'))).toBe(true);
  }, 60_000);
});
