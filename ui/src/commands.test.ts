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
  const file = here('./generated/commands.ts');
  const source = ts.createSourceFile(file, readFileSync(file, 'utf8'), ts.ScriptTarget.Latest);
  const map = source.statements.find((s): s is ts.InterfaceDeclaration => ts.isInterfaceDeclaration(s) && s.name.text === 'Commands');
  return (map?.members ?? []).map((m) => (m.name as ts.Identifier).text).sort();
}

// The core's build regenerates the map and fails on a difference; this holds the committed map to the table
// where the page is tested without a core build. A misspelt name is the type check's (typeCheck.test.ts).
describe('the generated command map', () => {
  it('names exactly the commands of the core table', () => {
    const core = coreCommandNames();
    expect(core.length).toBeGreaterThan(100);
    expect(mapKeys()).toEqual(core);
  });
});
