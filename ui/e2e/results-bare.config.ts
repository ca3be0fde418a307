import { defineConfig } from 'vite';

// The results benchmark's bare page and results generator as one classic script, next to the fake core.
export default defineConfig({
  // ECharts' development checks are compiled out, as in the application's own build.
  define: { 'process.env.NODE_ENV': JSON.stringify('production') },
  build: {
    outDir: 'e2e/.out',
    emptyOutDir: false,
    lib: {
      entry: 'src/testing/resultsBareEntry.ts',
      formats: ['iife'],
      name: 'OrvoResultsBench',
      fileName: () => 'results-bare.js',
    },
  },
});
