// The page's modules import one another without a circle: a circle makes the load order decide which
// module sees the other half-initialised, and ties files together that should be able to move apart.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, posix, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

const SOURCE = /\.(ts|tsx)$/;
const TEST = /\.test\.(ts|tsx)$/;

/** Every module's relative imports (type-only ones and re-exports too), resolved to module paths. */
function importGraph(files: Map<string, string>): Map<string, string[]> {
  const graph = new Map<string, string[]>();
  for (const [file, text] of files) {
    const targets: string[] = [];
    for (const { fileName } of ts.preProcessFile(text, true, true).importedFiles) {
      if (!fileName.startsWith('.')) continue;
      const base = posix.normalize(posix.join(posix.dirname(file), fileName)).replace(/\.js$/, '');
      const hit = [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`, `${base}/index.tsx`].find((name) => files.has(name));
      if (hit) targets.push(hit);
    }
    graph.set(file, targets);
  }
  return graph;
}

/** The first circle found, as the modules along it ending where it started; null when there is none. */
function findCircle(graph: Map<string, string[]>): string[] | null {
  const state = new Map<string, 'open' | 'done'>();
  const path: string[] = [];
  const visit = (file: string): string[] | null => {
    state.set(file, 'open');
    path.push(file);
    for (const next of graph.get(file) ?? []) {
      if (state.get(next) === 'open') return [...path.slice(path.indexOf(next)), next];
      if (!state.has(next)) {
        const found = visit(next);
        if (found) return found;
      }
    }
    path.pop();
    state.set(file, 'done');
    return null;
  };
  for (const file of [...graph.keys()].sort()) {
    if (state.has(file)) continue;
    const found = visit(file);
    if (found) return found;
  }
  return null;
}

function pageSources(): Map<string, string> {
  const root = dirname(fileURLToPath(import.meta.url));
  const files = new Map<string, string>();
  for (const entry of readdirSync(root, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile() || !SOURCE.test(entry.name) || TEST.test(entry.name)) continue;
    const path = join(entry.parentPath, entry.name);
    files.set(relative(root, path).split('\\').join('/'), readFileSync(path, 'utf8'));
  }
  return files;
}

describe('the import graph', () => {
  it('finds a circle that a type-only import or a re-export closes, and none in a chain', () => {
    const planted = new Map([
      ['a.ts', "import { b } from './b';"],
      ['b.ts', "export { c } from './lib/c';"],
      ['lib/c.ts', "import type { A } from '../a';"],
      ['lib/d.ts', "import { c } from './c';"],
    ]);
    expect(findCircle(importGraph(planted))).toEqual(['a.ts', 'b.ts', 'lib/c.ts', 'a.ts']);
    planted.set('lib/c.ts', "import React from 'react';");
    expect(findCircle(importGraph(planted))).toBeNull();
  });

  it('has no circle among the page modules', () => {
    const files = pageSources();
    const graph = importGraph(files);
    // The graph is read at all: the command table is imported through the bridge.
    expect(graph.get('ipc.ts')).toContain('commands.ts');
    expect(findCircle(graph)).toBeNull();
  });
});
