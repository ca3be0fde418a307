// Serves the built bundle on loopback and drives Debian's Chromium through playwright-core, with the
// fake core installed before the page's own script, as the native shell installs its bridge. Playwright
// starts the browser with a fresh, empty profile of its own each time.
import { createReadStream, existsSync, mkdirSync, statSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { extname, join, normalize } from 'node:path';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { afterAll, beforeAll } from 'vitest';
import type { FakeCoreScript } from '../src/testing/fakeCore';

const root = new URL('..', import.meta.url).pathname;
const dist = join(root, 'dist');
const fakeCorePath = join(root, 'e2e/.out/fake-core.js');

const TYPES: Record<string, string> = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2',
  '.webp': 'image/webp',
  '.png': 'image/png',
};

/** The Claude Code status of a connected subscription. */
export const CLAUDE_READY = {
  ready: true,
  mode: 'subscription',
  usageSource: 'subscription',
  cli: { installed: true, version: '2.1.0' },
  auth: { loggedIn: true, method: 'subscription', subscriptionType: 'max' },
  apiKeyStored: false,
};

/** What the core answers on a desktop with nothing in it yet: no conversations, projects, vault items or automations. */
export const EMPTY_DESKTOP = {
  app_info: { value: { version: '0.3.0', platform: 'linux', startHidden: false, mcpPort: null } },
  claude_status: { value: CLAUDE_READY },
  conversations_list: { value: [] },
  projects_list: { value: [] },
  vault_status: { value: { ready: true } },
  vault_list: { value: [] },
  automations_list: { value: [] },
  automation_templates: { value: [] },
  automation_logs: { value: [] },
  briefings_list: { value: [] },
} satisfies FakeCoreScript['commands'];

/** The arguments of every call of a command so far. */
export const callsOf = (page: Page, cmd: string) =>
  page.evaluate((c) => window.__fakeCore!.callsOf(c).map((call) => call.args), cmd);

/** Waits until the fonts are in and every animation that ends has ended, so that a picture shows the page at rest. */
export const atRest = (page: Page) =>
  page.waitForFunction(
    async () => {
      await document.fonts.ready;
      return document
        .getAnimations()
        .every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().iterations === Infinity);
    },
    undefined,
    { polling: 50 },
  );

/** Opens the Trading project from the home page and one tab of its lab workspace. */
export async function openLabTab(page: Page, tab: string): Promise<void> {
  await page.locator('.home-headline').waitFor();
  await page.getByRole('button', { name: 'Projects' }).first().click();
  await page.locator('.project-card', { hasText: 'Trading' }).click();
  await page.getByRole('tab', { name: tab }).waitFor();
  await page.getByRole('tab', { name: tab }).click();
}

/** How many lines each matching element's text takes. */
export function lineCounts(page: Page, selector: string): Promise<{ text: string; lines: number }[]> {
  return page.evaluate((sel) => {
    return [...document.querySelectorAll<HTMLElement>(sel)].map((el) => {
      const range = document.createRange();
      range.selectNodeContents(el);
      const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
      return { text: el.innerText.trim(), lines: tops.size };
    });
  }, selector);
}

/** Serves dist/ like the shell does: exact paths, and the page for anything it does not know. */
export function serveDist(): Promise<{ server: Server; origin: string }> {
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? '/', 'http://127.0.0.1').pathname);
    let file = normalize(join(dist, path));
    if (!file.startsWith(dist) || !existsSync(file) || statSync(file).isDirectory()) file = join(dist, 'index.html');
    response.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'text/html', 'Cache-Control': 'no-store' });
    createReadStream(file).pipe(response);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address() as AddressInfo;
      resolve({ server, origin: `http://127.0.0.1:${port}` });
    });
  });
}

export interface Harness {
  origin: string;
  browser: Browser;
  close(): Promise<void>;
  /** A fresh page; with a script, the fake core answers it, else the page runs as in a plain browser. */
  open(options: { path?: string; width?: number; height?: number; script?: FakeCoreScript; clock?: Date; locale?: string }): Promise<{
    page: Page;
    context: BrowserContext;
  }>;
}

export async function startHarness(): Promise<Harness> {
  if (!existsSync(join(dist, 'index.html')) || !existsSync(fakeCorePath)) {
    throw new Error('run "npm run test:browser": the bundle and the fake core must be built first');
  }
  const { server, origin } = await serveDist();
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  const contexts: BrowserContext[] = [];
  return {
    origin,
    browser,
    async open({ path = '/', width = 1280, height = 800, script, clock, locale = 'en-GB' }) {
      const context = await browser.newContext({ viewport: { width, height }, timezoneId: 'UTC', locale });
      contexts.push(context);
      const page = await context.newPage();
      if (clock) await page.clock.install({ time: clock });
      if (script) {
        await page.addInitScript((s) => {
          (window as unknown as { __ORVO_FAKE_SCRIPT__: unknown }).__ORVO_FAKE_SCRIPT__ = s;
        }, script as unknown);
        await page.addInitScript({ path: fakeCorePath });
      }
      await page.goto(origin + path);
      return { page, context };
    },
    async close() {
      for (const context of contexts) await context.close().catch(() => {});
      await browser.close();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

/** One harness for the tests of a file: started before the first, closed after the last; `shotDir` is made for pictures. */
export function useHarness(shotDir?: string): () => Harness {
  let harness: Harness | undefined;
  beforeAll(async () => {
    if (shotDir) mkdirSync(shotDir, { recursive: true });
    harness = await startHarness();
  });
  afterAll(async () => {
    await harness?.close();
  });
  return () => {
    if (!harness) throw new Error('the harness starts before the first test');
    return harness;
  };
}
