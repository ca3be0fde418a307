import { defineConfig } from 'vite';

// The fake core as one classic script, so a browser test can install it before the page's own script.
export default defineConfig({
  build: {
    outDir: 'e2e/.out',
    emptyOutDir: true,
    minify: false,
    lib: {
      entry: 'src/testing/browserEntry.ts',
      formats: ['iife'],
      name: 'OrvoFakeCore',
      fileName: () => 'fake-core.js',
    },
  },
});
