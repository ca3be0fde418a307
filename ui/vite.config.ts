import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { join } from 'node:path';
import { defineConfig, type Plugin } from 'vitest/config';
import { latin1Scripts } from './scripts/latin1.js';

// The native shell serves this bundle under a hash-only content security policy. There a module script
// runs only with its hash in the policy and its integrity known to the page: the entry gets its
// integrity attribute from the packer, and every other chunk is listed with its integrity in an import
// map ahead of the entry, so the screens load with import() when they are first opened. No module
// preloads, plainly named assets; scripts/check-bundle.mjs holds the build to that.
function importMapIntegrity(): Plugin {
  let outDir = 'dist';
  return {
    name: 'orvo-import-map-integrity',
    apply: 'build',
    configResolved(config) {
      outDir = config.build.outDir;
    },
    writeBundle(_options, bundle) {
      const integrity: Record<string, string> = {};
      let entry: string | null = null;
      for (const [file, output] of Object.entries(bundle)) {
        if (output.type !== 'chunk') continue;
        if (output.isEntry) entry = file;
        const digest = createHash('sha256').update(readFileSync(join(outDir, file))).digest('base64');
        integrity[`/${file}`] = `sha256-${digest}`;
      }
      if (!entry) throw new Error('the build has no entry chunk');
      const page = join(outDir, 'index.html');
      const html = readFileSync(page, 'utf8');
      const sorted = Object.fromEntries(Object.entries(integrity).sort(([a], [b]) => a.localeCompare(b)));
      const map = `<script type="importmap">${JSON.stringify({ imports: {}, integrity: sorted })}</script>`;
      const at = html.indexOf('<script type="module"');
      if (at < 0) throw new Error('index.html has no entry module script');
      writeFileSync(page, html.slice(0, at) + map + '\n    ' + html.slice(at));
    },
  };
}

export default defineConfig({
  base: '/',
  plugins: [latin1Scripts(), importMapIntegrity()],
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    target: 'es2022',
    modulePreload: false,
    // One style sheet with the page, so a screen's chunk carries script only and looks the same at once.
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    sourcemap: false,
    reportCompressedSize: false,
    // The lab workspace's chunk carries its charts' ECharts build (about 600 kB); it loads only when a lab
    // project is opened.
    chunkSizeWarningLimit: 900,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}', 'scripts/**/*.test.ts'],
    restoreMocks: true,
    // One worker a core but one, and two at least: on a two-core machine one worker leaves a core idle.
    maxWorkers: Math.max(2, availableParallelism() - 1),
    // Component tests step fake timers in small act() scopes; on a loaded machine that takes a while.
    testTimeout: 20_000,
  },
});
