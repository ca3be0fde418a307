// Holds the build to what the native shell can serve under its hash-only content security policy:
// one self-contained entry module with no static imports, no inline scripts, no module preloads, and
// every asset named "{name}-{8-character hash}.{ext}" under /assets/.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const dist = new URL('../dist/', import.meta.url).pathname;
const problems = [];
const html = readFileSync(join(dist, 'index.html'), 'utf8');

const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
for (const [, attrs, body] of scripts) {
  if (!/\bsrc=/.test(attrs) || body.trim() !== '') problems.push('index.html has an inline script');
  if (!/type="module"/.test(attrs)) problems.push(`a script is not a module: <script${attrs}>`);
}
if (scripts.length !== 1) problems.push(`index.html loads ${scripts.length} scripts, expected one entry module`);
if (/modulepreload/.test(html)) problems.push('index.html preloads modules');
if ((html.match(/<style\b/g) ?? []).length !== 1) problems.push('index.html must carry exactly one inline style');

const assets = readdirSync(join(dist, 'assets'));
for (const name of assets) {
  if (!/^[A-Za-z0-9_.-]+-[A-Za-z0-9_-]{8}\.[a-z0-9]+$/.test(name)) problems.push(`asset name not "{name}-{hash}.{ext}": ${name}`);
}
const js = assets.filter((n) => n.endsWith('.js'));
if (js.length !== 1) problems.push(`expected one script asset, found ${js.length}: ${js.join(', ')}`);
for (const name of js) {
  const code = readFileSync(join(dist, 'assets', name), 'utf8');
  // A static import or re-export of another module, at the start of a statement.
  if (/(^|[;}\n])\s*(import\s*[\w{*"'`]|export\s*(\*|\{[^}]*\}\s*from))/.test(code)) problems.push(`${name} has a static import`);
  if (/\bimport\s*\(/.test(code)) problems.push(`${name} loads a chunk with import(); add its integrity to the import map first`);
}
const referenced = [...html.matchAll(/(?:src|href)="\/assets\/([^"]+)"/g)].map((m) => m[1]);
for (const name of referenced) if (!assets.includes(name)) problems.push(`index.html names a missing asset: ${name}`);

if (problems.length) {
  console.error(`bundle check failed:\n  ${problems.join('\n  ')}`);
  process.exit(1);
}
console.log(`bundle check: ${assets.length} assets, entry ${js[0]}`);
