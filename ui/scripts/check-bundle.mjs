// Holds the build to what the native shell can serve under its hash-only content security policy:
// one entry module and one import map as the page's only scripts, the import map listing every
// script asset with its sha256 integrity (so chunks load with import() and their own imports),
// no other inline script, no module preloads, and every asset named "{name}-{8-character hash}.{ext}"
// under /assets/. The packer hashes the entry, every chunk and the import map into the policy. It also
// holds every script to Latin-1, which the web process stores at a byte a character.
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const dist = new URL('../dist/', import.meta.url).pathname;
const problems = [];
const html = readFileSync(join(dist, 'index.html'), 'utf8');

const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
const maps = scripts.filter(([, attrs]) => /type="importmap"/.test(attrs));
const modules = scripts.filter(([, attrs]) => !/type="importmap"/.test(attrs));
for (const [, attrs, body] of modules) {
  if (!/\bsrc=/.test(attrs) || body.trim() !== '') problems.push('index.html has an inline script');
  if (!/type="module"/.test(attrs)) problems.push(`a script is not a module: <script${attrs}>`);
}
if (modules.length !== 1) problems.push(`index.html loads ${modules.length} scripts, expected one entry module`);
if (maps.length !== 1) problems.push(`index.html has ${maps.length} import maps, expected one`);
if (maps.length && modules.length && html.indexOf(maps[0][0]) > html.indexOf(modules[0][0])) {
  problems.push('the import map must come before the entry module');
}
if (/modulepreload/.test(html)) problems.push('index.html preloads modules');
if ((html.match(/<style\b/g) ?? []).length !== 1) problems.push('index.html must carry exactly one inline style');

let integrity = {};
try {
  const map = JSON.parse(maps[0]?.[2] ?? '{}');
  integrity = map.integrity ?? {};
  if (Object.keys(map).some((k) => !['imports', 'integrity'].includes(k)) || Object.keys(map.imports ?? {}).length) {
    problems.push('the import map may carry integrity only');
  }
} catch {
  problems.push('the import map is not JSON');
}

const assets = readdirSync(join(dist, 'assets'));
for (const name of assets) {
  if (!/^[A-Za-z0-9_.-]+-[A-Za-z0-9_-]{8}\.[a-z0-9]+$/.test(name)) problems.push(`asset name not "{name}-{hash}.{ext}": ${name}`);
}
const js = assets.filter((n) => n.endsWith('.js'));
const entry = modules[0]?.[1].match(/src="\/assets\/([^"]+)"/)?.[1];
for (const name of js) {
  const bytes = readFileSync(join(dist, 'assets', name));
  const want = `sha256-${createHash('sha256').update(bytes).digest('base64')}`;
  if (integrity[`/assets/${name}`] !== want) problems.push(`${name} is not in the import map with its integrity`);
  const code = bytes.toString('utf8');
  // A script with one character past Latin-1 is held at two bytes a character (scripts/latin1.ts).
  const wide = code.match(/[^\x00-\xff]/);
  if (wide) problems.push(`${name} has ${JSON.stringify(wide[0])} outside Latin-1, near ${JSON.stringify(code.slice(Math.max(0, wide.index - 30), wide.index + 10))}`);
  if (name === entry && /(^|[;}\n])\s*(import\s*[\w{*"'`]|export\s*(\*|\{[^}]*\}\s*from))/.test(code)) {
    problems.push(`the entry ${name} has a static import`);
  }
  // Every chunk a script reaches, statically or with import(), is one of ours and so in the map.
  for (const [, target] of code.matchAll(/(?:from\s*|import\s*\(\s*|import\s*)["']\.\/([^"']+\.js)["']/g)) {
    if (!js.includes(target)) problems.push(`${name} imports ${target}, which the build does not have`);
  }
}
for (const path of Object.keys(integrity)) {
  if (!js.includes(path.replace(/^\/assets\//, ''))) problems.push(`the import map lists a missing script: ${path}`);
}
const referenced = [...html.matchAll(/(?:src|href)="\/assets\/([^"]+)"/g)].map((m) => m[1]);
for (const name of referenced) if (!assets.includes(name)) problems.push(`index.html names a missing asset: ${name}`);
if (assets.filter((n) => n.endsWith('.css')).length !== 1) problems.push('expected one style sheet');

if (problems.length) {
  console.error(`bundle check failed:\n  ${problems.join('\n  ')}`);
  process.exit(1);
}
console.log(`bundle check: ${assets.length} assets, entry ${entry}, ${js.length - 1} chunks in the import map`);
