import { defineConfig } from 'vitest/config';

// The native shell serves this bundle under a hash-only content security policy, where one module
// script cannot statically import another. So the build emits exactly one self-contained entry
// module, no module-preload helper, and plainly named assets; scripts/check-bundle.mjs holds it to that.
export default defineConfig({
  base: '/',
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    target: 'es2022',
    modulePreload: false,
    assetsInlineLimit: 0,
    sourcemap: false,
    reportCompressedSize: false,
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
    include: ['src/**/*.test.{ts,tsx}'],
    restoreMocks: true,
    // Component tests step fake timers in small act() scopes; on a loaded machine that takes a while.
    testTimeout: 20_000,
  },
});
