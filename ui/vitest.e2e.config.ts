import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.test.ts'],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
    // A read that follows an event polls until the page shows it; a loaded machine may take more than a second.
    expect: { poll: { timeout: 10_000 } },
  },
});
