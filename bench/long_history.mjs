// long_history: the sidebar of 1,000 conversations and one conversation of 5,000 messages, in Chromium
// against the fake core. "open" is the time from clicking the conversation until its newest message is
// drawn in view; "key" is the longest of typing 11 characters in the composer, each from its keydown
// until the frame after it has been drawn. The baselines are the budgets the owner notices past:
// 500 ms to open, 100 ms a keystroke. Each figure is the median of its rounds.
// Environment: LONG_HISTORY_ROUNDS (5), LONG_HISTORY_CONVERSATIONS (1000), LONG_HISTORY_MESSAGES (5000).
import { createReadStream, existsSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { extname, join, normalize } from 'node:path';

const ui = new URL('../ui/', import.meta.url).pathname;
const { chromium } = createRequire(join(ui, 'package.json'))('playwright-core');
const { longHistoryScript } = await import(join(ui, 'e2e/long-history.mjs'));
const ROUNDS = Number(process.env.LONG_HISTORY_ROUNDS ?? 5);
const CONVERSATIONS = Number(process.env.LONG_HISTORY_CONVERSATIONS ?? 1000);
const MESSAGES = Number(process.env.LONG_HISTORY_MESSAGES ?? 5000);
const OPEN_BUDGET_MS = 500;
const KEY_BUDGET_MS = 100;
const fakeCore = join(ui, 'e2e/.out/fake-core.js');

for (const file of [join(ui, 'dist/index.html'), fakeCore]) {
  if (!existsSync(file)) {
    console.error(`long_history: ${file} is missing (build the UI and the fake core first)`);
    process.exit(2);
  }
}

const dist = join(ui, 'dist');
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.woff2': 'font/woff2', '.png': 'image/png', '.webp': 'image/webp' };
const server = createServer((request, response) => {
  let file = normalize(join(dist, decodeURIComponent(new URL(request.url ?? '/', 'http://127.0.0.1').pathname)));
  if (!file.startsWith(dist) || !existsSync(file) || statSync(file).isDirectory()) file = join(dist, 'index.html');
  response.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'text/html', 'Cache-Control': 'no-store' });
  createReadStream(file).pipe(response);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${server.address().port}`;
const CLAUDE_READY = { ready: true, mode: 'subscription', usageSource: 'subscription', cli: { installed: true, version: '2.1.0' }, auth: { loggedIn: true, method: 'subscription', subscriptionType: 'max' }, apiKeyStored: false };
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
const script = longHistoryScript(CLAUDE_READY, CONVERSATIONS, MESSAGES);
const last = `Message ${MESSAGES - 1}`;

async function round() {
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 }, timezoneId: 'UTC', locale: 'en-GB' });
  const page = await context.newPage();
  await page.addInitScript((s) => (window.__ORVO_FAKE_SCRIPT__ = s), script);
  await page.addInitScript({ path: fakeCore });
  await page.goto(`${origin}/`);
  await page.locator('.home-headline').waitFor();
  // The conversation's chunk is loaded beforehand, as it is once any conversation has been opened.
  await page.locator('.conv-item').nth(1).click();
  await page.locator('.chat-page').waitFor();
  await page.getByRole('button', { name: 'Home' }).first().click();
  await page.locator('.home-headline').waitFor();

  const open = await page.evaluate(async (last) => {
    const item = [...document.querySelectorAll('.conv-item')].find((b) => b.textContent?.includes('The long one'));
    const started = performance.now();
    item.click();
    const shown = () => {
      const thread = document.querySelector('[role="log"]');
      const text = thread && [...thread.querySelectorAll('.msg-text')].find((t) => t.textContent?.trim().startsWith(last));
      if (!text) return false;
      const box = text.getBoundingClientRect();
      const view = document.querySelector('.message-scroll').getBoundingClientRect();
      return box.top >= view.top && box.bottom <= view.bottom + 1;
    };
    while (!shown()) await new Promise((r) => requestAnimationFrame(r));
    return performance.now() - started;
  }, last);
  const elements = await page.locator('.msg-slot').count();

  const box = page.getByRole('textbox', { name: 'Message' });
  await box.focus();
  await page.evaluate(() => {
    window.__keys = [];
    document.addEventListener(
      'keydown',
      () => {
        const started = performance.now();
        requestAnimationFrame(() => setTimeout(() => window.__keys.push(performance.now() - started), 0));
      },
      true,
    );
  });
  const text = 'hello world';
  for (const ch of text) await page.keyboard.type(ch);
  await page.waitForFunction((n) => window.__keys.length === n, text.length);
  const keys = await page.evaluate(() => window.__keys);
  await context.close();
  return { open, key: Math.max(...keys), elements };
}

const median = (list) => {
  const s = [...list].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const opens = [];
const keys = [];
let elements = 0;
try {
  for (let i = 0; i < ROUNDS; i++) {
    const result = await round();
    opens.push(result.open);
    keys.push(result.key);
    elements = result.elements;
    console.log(`round ${i + 1}: open ${result.open.toFixed(0)} ms, slowest key ${result.key.toFixed(1)} ms, ${result.elements} message elements`);
  }
} finally {
  await browser.close();
  server.close();
}
const openMs = median(opens);
const keyMs = median(keys);
console.log(
  JSON.stringify({
    bench: 'long_history',
    ours: Math.round(openMs),
    baseline: OPEN_BUDGET_MS,
    unit: 'ms',
    ratio: Number((openMs / OPEN_BUDGET_MS).toFixed(3)),
    key_ms: Number(keyMs.toFixed(1)),
    key_baseline_ms: KEY_BUDGET_MS,
    message_elements: elements,
    conversations: CONVERSATIONS,
    messages: MESSAGES,
    rounds: ROUNDS,
  }),
);
