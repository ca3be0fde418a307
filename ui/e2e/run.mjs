// Builds the bundle and the fake core, then runs the browser tests against them.
import { spawnSync } from 'node:child_process';

function run(command, args) {
  const result = spawnSync(command, args, { stdio: 'inherit' });
  if (result.status !== 0) process.exit(result.status ?? 1);
}

// The test script has just built the bundle (its type check included) in the program's build and says so:
// it is not built a second time.
if (process.env.ORVO_UI_BUNDLE_BUILT !== '1') run('npm', ['run', 'build']);
run('npx', ['vite', 'build', '--config', 'e2e/fake-core.config.ts', '--logLevel', 'warn']);
run('npx', ['vitest', 'run', '--config', 'vitest.e2e.config.ts', ...process.argv.slice(2)]);
