// Built by bench/shell_idle.bench with the UI's own Vite, React and React DOM (ui/node_modules).
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const packages = join(here, '..', '..', 'ui', 'node_modules');

export default {
  root: here,
  // Vite's own cache stays out of the source tree.
  cacheDir: join(tmpdir(), 'orvo-bench-react-page'),
  logLevel: 'warn',
  resolve: { alias: { react: join(packages, 'react'), 'react-dom': join(packages, 'react-dom') } },
  build: { modulePreload: false, target: 'es2022', emptyOutDir: true, reportCompressedSize: false },
};
