// lab_results_render: a backtest of 100,000 equity points and 20,000 trades in the lab's Backtesting
// section, in Chromium against the fake core, timed from releasing the held `lab_backtest_results`
// (its answer parsed from JSON text, as the bridge hands it over) until every report chart has drawn
// and the first page of trades is in the table; against a bare page that parses the same text and
// hands the same series to the same ECharts build with the same options. Rounds alternate the two
// pages; each figure is the median of its rounds.
// Environment: LAB_RESULTS_ROUNDS (5), LAB_RESULTS_POINTS (100000), LAB_RESULTS_TRADES (20000).
import { createReadStream, existsSync, readFileSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { extname, join, normalize } from 'node:path';

const ui = new URL('../ui/', import.meta.url).pathname;
const { chromium } = createRequire(join(ui, 'package.json'))('playwright-core');
const dist = join(ui, 'dist');
const out = join(ui, 'e2e/.out');
const ROUNDS = Number(process.env.LAB_RESULTS_ROUNDS ?? 5);
const POINTS = Number(process.env.LAB_RESULTS_POINTS ?? 100_000);
const TRADES = Number(process.env.LAB_RESULTS_TRADES ?? 20_000);
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.woff2': 'font/woff2', '.png': 'image/png', '.webp': 'image/webp' };

for (const file of [join(dist, 'index.html'), join(out, 'fake-core.js'), join(out, 'results-bare.js')]) {
  if (!existsSync(file)) {
    console.error(`lab_results_render: ${file} is missing (build the UI, the fake core and the bare page first)`);
    process.exit(2);
  }
}

const server = createServer((request, response) => {
  const path = decodeURIComponent(new URL(request.url ?? '/', 'http://127.0.0.1').pathname);
  if (path === '/bare.html') {
    response.writeHead(200, { 'Content-Type': 'text/html' });
    response.end('<!doctype html><html><head><meta charset="utf-8"><title>Bare</title></head><body style="margin:0"></body></html>');
    return;
  }
  let file = normalize(join(dist, path));
  if (!file.startsWith(dist) || !existsSync(file) || statSync(file).isDirectory()) file = join(dist, 'index.html');
  response.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'text/html', 'Cache-Control': 'no-store' });
  createReadStream(file).pipe(response);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});

const run = {
  id: 'BT-0001', strategyVersionId: 'STV-0001', strategyId: 'STR-0001', strategyName: 'S&D baseline', version: 1, sessionId: null, taskId: null,
  mode: 'validation', status: 'done', verdict: 'passed', verdictReason: null, period: { start: '1990-01-01', end: '2263-01-01' }, headline: null,
  dataVersions: {}, codeVersion: '0.9.0', costs: {}, hasResults: true, createdAt: '2026-01-05T10:00:00Z', finishedAt: '2026-01-05T10:30:00Z',
};
const script = {
  label: 'main',
  commands: {
    ...JSON.parse(readFileSync(join(ui, 'e2e/lab-desktop.json'), 'utf8')),
    lab_snapshot: { value: { agents: [], activeSession: null, runtime: null, recentSessions: [], missions: [], recentDecisions: [], recentDiscoveries: [], counts: { hypotheses: {}, experiments: 0, strategies: {}, backtests: {}, kb: 0, trials: 0 }, setup: [], settings: {} } },
    lab_backtests: { value: [run] },
    lab_backtest: { value: { backtest: run, audits: [], report: null, plan: {} } },
  },
};

const CHARTS = '.lab-results-report .lab-chart';

async function ours() {
  // The page's hash-only policy would refuse the generator's script tag; the app's own script is unchanged.
  const context = await browser.newContext({ viewport: { width: 1600, height: 1000 }, timezoneId: 'UTC', locale: 'en-GB', bypassCSP: true });
  const page = await context.newPage();
  await page.addInitScript((s) => (window.__ORVO_FAKE_SCRIPT__ = s), script);
  await page.addInitScript({ path: join(out, 'fake-core.js') });
  await page.goto(`${origin}/`);
  await page.locator('.home-headline').waitFor();
  // The generator loads once the page is up (ECharts reads the document when it loads).
  await page.addScriptTag({ path: join(out, 'results-bare.js') });
  await page.evaluate(() => (window.__held = window.__fakeCore.defer('lab_backtest_results')));
  await page.getByRole('button', { name: 'Projects' }).first().click();
  await page.locator('.project-card', { hasText: 'Trading' }).click();
  await page.getByRole('tab', { name: 'Backtesting' }).click();
  await page.waitForFunction(() => window.__held.args !== null);
  await page.locator('.lab-audits').waitFor();
  const elapsed = await page.evaluate(
    async ({ points, trades, charts }) => {
      const text = window.__labBench.resultsJson(points, trades);
      await new Promise((r) => requestAnimationFrame(r));
      const started = performance.now();
      window.__held.resolve(JSON.parse(text));
      const drawn = () => {
        const all = document.querySelectorAll(charts);
        return all.length === 7 && [...all].every((c) => c.hasAttribute('data-drawn')) && document.querySelectorAll('.lab-trades-table tbody tr').length === 100;
      };
      while (!drawn()) await new Promise((r) => requestAnimationFrame(r));
      return performance.now() - started;
    },
    { points: POINTS, trades: TRADES, charts: CHARTS },
  );
  const widths = await page.evaluate((charts) => [...document.querySelectorAll(charts)].map((c) => c.getBoundingClientRect().width), CHARTS);
  await context.close();
  return { elapsed, widths };
}

async function bare(widths) {
  const context = await browser.newContext({ viewport: { width: 1600, height: 1000 }, timezoneId: 'UTC', locale: 'en-GB' });
  const page = await context.newPage();
  await page.goto(`${origin}/bare.html`);
  await page.addScriptTag({ path: join(out, 'results-bare.js') });
  const elapsed = await page.evaluate(
    async ({ points, trades, widths }) => window.__labBench.renderBare(window.__labBench.resultsJson(points, trades), widths),
    { points: POINTS, trades: TRADES, widths },
  );
  await context.close();
  return elapsed;
}

const median = (list) => {
  const s = [...list].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const times = { ours: [], bare: [] };
let widths = [];
try {
  for (let round = 0; round < ROUNDS; round++) {
    const order = round % 2 ? ['bare', 'ours'] : ['ours', 'bare'];
    for (const side of order) {
      if (side === 'ours') {
        const result = await ours();
        widths = result.widths;
        times.ours.push(result.elapsed);
      } else {
        times.bare.push(await bare(widths.length ? widths : Array(7).fill(1000)));
      }
    }
    console.log(`round ${round + 1}: ours ${times.ours.at(-1).toFixed(0)} ms, bare ${times.bare.at(-1).toFixed(0)} ms`);
  }
} finally {
  await browser.close();
  server.close();
}
const oursMs = median(times.ours);
const bareMs = median(times.bare);
console.log(
  JSON.stringify({ bench: 'lab_results_render', ours: Math.round(oursMs), baseline: Math.round(bareMs), unit: 'ms', ratio: Number((oursMs / bareMs).toFixed(3)), points: POINTS, trades: TRADES, rounds: ROUNDS }),
);
