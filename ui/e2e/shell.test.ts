import { mkdirSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { FakeCoreScript } from '../src/testing/fakeCore';
import { atRest, CLAUDE_READY, startHarness, type Harness } from './harness';

const shotDir = new URL('./.out/', import.meta.url).pathname;

function desktop(settings: Record<string, unknown> = {}, extra: FakeCoreScript['commands'] = {}): FakeCoreScript {
  return {
    label: 'main',
    commands: {
      app_info: { value: { version: '0.3.0', platform: 'windows', startHidden: false, mcpPort: null } },
      settings_get: { value: { startup: { animation: 'off' }, ...settings } },
      claude_status: { value: CLAUDE_READY },
      conversations_list: { value: [] },
      projects_list: { value: [] },
      automations_list: { value: [] },
      vault_status: { value: { unlocked: true } },
      ...extra,
    },
  };
}

let harness: Harness;
beforeAll(async () => {
  mkdirSync(shotDir, { recursive: true });
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.close();
});

describe('main window', () => {
  it('collapses the sidebar at 980 px and expands it at 981 px, following resizes', async () => {
    for (const [width, collapsed] of [
      [980, 'true'],
      [981, 'false'],
    ] as const) {
      const { page } = await harness.open({ width, script: desktop() });
      const sidebar = page.locator('aside.sidebar');
      await expect.poll(() => sidebar.getAttribute('data-collapsed')).toBe(collapsed);
      await expect.poll(() => sidebar.evaluate((el) => el.getBoundingClientRect().width)).toBe(collapsed === 'true' ? 68 : 252);
    }
    const { page } = await harness.open({ width: 981, script: desktop() });
    const sidebar = page.locator('aside.sidebar');
    await expect.poll(() => sidebar.getAttribute('data-collapsed')).toBe('false');
    await page.setViewportSize({ width: 980, height: 800 });
    await expect.poll(() => sidebar.getAttribute('data-collapsed')).toBe('true');
    await page.setViewportSize({ width: 1200, height: 800 });
    await expect.poll(() => sidebar.getAttribute('data-collapsed')).toBe('false');
  });

  it('shows and focuses its window after app_info, and stays hidden when asked to', async () => {
    const shown = await harness.open({ script: desktop() });
    await expect.poll(() => shown.page.evaluate(() => window.__fakeCore!.callsOf('plugin:window|show').length)).toBe(1);
    const hidden = await harness.open({
      script: desktop({}, { app_info: { value: { startHidden: true } } }),
    });
    await hidden.page.locator('.home-headline').waitFor();
    await expect.poll(() => hidden.page.evaluate(() => window.__fakeCore!.callsOf('plugin:window|show').length)).toBe(0);
  });

  it('opens the conversation named by app://open-chat', async () => {
    const conversation = {
      id: 'c1',
      title: 'Trip to Brno',
      createdAt: '2026-03-11T08:00:00Z',
      updatedAt: '2026-03-11T08:00:00Z',
      projectId: null,
      pinned: false,
      messageCount: 0,
      preview: '',
      claudeSessionId: null,
      cwd: '',
      model: null,
    };
    const { page } = await harness.open({
      script: desktop({}, { conversation_get: { value: { ...conversation, messages: [] } } }),
    });
    await page.locator('.home-headline').waitFor();
    await page.getByRole('button', { name: 'Settings' }).click();
    await page.locator('.page-title', { hasText: 'Settings' }).waitFor();
    await page.evaluate(() => window.__fakeCore!.emit('app://open-chat', { conversationId: 'c1' }));
    await page.locator('.chat-title', { hasText: 'Trip to Brno' }).waitFor();
    await expect.poll(() => page.locator('.empty-state h2').textContent()).toBe('New conversation');
  });

  it.each([
    ['kept in the tray', { startup: { animation: 'off', closeToTray: true } }, {}, ['window_close_requested']],
    [
      'kept in the tray, hiding when the core fails',
      { startup: { animation: 'off', closeToTray: true } },
      { window_close_requested: { error: 'gone' } },
      ['window_close_requested', 'plugin:window|hide'],
    ],
    ['closed', {}, {}, ['plugin:window|close']],
  ])('the close button: %s', async (_name, settings, extra, expected) => {
    const { page } = await harness.open({ script: desktop(settings, { window_close_requested: { value: null }, ...extra }) });
    await page.locator('.home-headline').waitFor();
    await page.getByRole('button', { name: 'Close' }).click();
    const closing = () =>
      page.evaluate(() =>
        window.__fakeCore!.calls
          .map((c) => c.cmd)
          .filter((cmd) => ['window_close_requested', 'plugin:window|hide', 'plugin:window|close'].includes(cmd)),
      );
    await expect.poll(closing).toEqual(expected);
  });
});

describe('an idle window', () => {
  // Animations that would repaint the page for ever while nothing changes.
  const endless = (page: import('playwright-core').Page) =>
    page.evaluate(() =>
      document
        .getAnimations()
        .filter((a) => a.playState === 'running' && a.effect?.getComputedTiming().iterations === Infinity)
        .map((a) => (a.effect as KeyframeEffect).target?.getAttribute('class') ?? '?'),
    );

  it('runs no endless animation on home, nor on the chat page, and pauses any while hidden', async () => {
    const conversation = { id: 'c1', title: 'Trip to Brno', createdAt: '2026-03-11T08:00:00Z', updatedAt: '2026-03-11T08:00:00Z',
      projectId: null, pinned: false, messageCount: 0, preview: '', claudeSessionId: null, cwd: '', model: null };
    const { page } = await harness.open({
      script: desktop({}, { conversation_get: { value: { ...conversation, messages: [] } } }),
    });
    await page.locator('.home-headline').waitFor();
    await page.locator('.avatar').first().waitFor();
    expect(await endless(page)).toEqual([]);
    await expect.poll(() => page.evaluate(() => getComputedStyle(document.querySelector('.avatar-glow')!).filter)).toBe('none');
    await page.screenshot({ path: `${shotDir}home-idle.png` });

    await page.evaluate(() => window.__fakeCore!.emit('app://open-chat', { conversationId: 'c1' }));
    await page.locator('.chat-title', { hasText: 'Trip to Brno' }).waitFor();
    expect(await endless(page)).toEqual([]);

    // Hidden to the tray: the page is told, and the rule holds every animation still.
    await page.evaluate(() => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
      document.dispatchEvent(new Event('visibilitychange'));
      const spinner = document.createElement('div');
      spinner.className = 'spinner';
      document.body.append(spinner);
    });
    await expect.poll(() => page.evaluate(() => document.documentElement.dataset.pageHidden)).toBe('true');
    await expect.poll(() => page.evaluate(() => getComputedStyle(document.querySelector('.spinner')!).animationPlayState)).toBe('paused');
  });
});

describe('home headline', () => {
  const name = { profile: { name: '  Ada Lovelace  ' } };

  it.each([
    ['04:59', 'Good evening, Ada'],
    ['05:00', 'Good morning, Ada'],
    ['11:59', 'Good morning, Ada'],
    ['12:00', 'Good afternoon, Ada'],
    ['17:59', 'Good afternoon, Ada'],
    ['18:00', 'Good evening, Ada'],
  ])('at %s reads "%s"', async (time, headline) => {
    const { page } = await harness.open({ script: desktop(name), clock: new Date(`2026-03-11T${time}:00Z`) });
    await expect.poll(() => page.locator('.home-headline').textContent()).toBe(headline);
  });

  it('follows the clock while the page stays open', async () => {
    const { page } = await harness.open({ script: desktop(name), clock: new Date('2026-03-11T11:57:00Z') });
    const headline = page.locator('.home-headline');
    await expect.poll(() => headline.textContent()).toBe('Good morning, Ada');
    await page.clock.fastForward(300_000);
    await expect.poll(() => headline.textContent()).toBe('Good afternoon, Ada');
    await page.clock.fastForward('06:00:00');
    await expect.poll(() => headline.textContent()).toBe('Good evening, Ada');
  });
});

describe('views', () => {
  it('?view=hud renders the control bar, dark and transparent, whatever the settings say', async () => {
    const { page } = await harness.open({
      path: '/index.html?view=hud',
      width: 420,
      height: 60,
      script: desktop({ appearance: { theme: 'light' }, controlStopShortcut: 'Ctrl+Alt+Escape' }),
    });
    await page.locator('.hud-bar').waitFor();
    await expect.poll(() => page.locator('.hud-text').textContent()).toBe('Orvo is controlling this PC');
    await expect.poll(() => page.locator('.hud-stop .kbd').textContent()).toBe('Ctrl+Alt+Esc');
    await expect.poll(() => page.evaluate(() => document.documentElement.getAttribute('data-theme'))).toBe('dark');
    const backgrounds = await page.evaluate(() => [
      getComputedStyle(document.documentElement).backgroundColor,
      getComputedStyle(document.body).backgroundColor,
    ]);
    expect(backgrounds).toEqual(['rgba(0, 0, 0, 0)', 'rgba(0, 0, 0, 0)']);
    await expect.poll(() => page.locator('aside.sidebar').count()).toBe(0);
  });

  it('?view=quick renders the quick chat on a transparent page; any other view the main application', async () => {
    const quick = await harness.open({ path: '/index.html?view=quick', width: 480, height: 560, script: { ...desktop(), label: 'quick' } });
    await quick.page.locator('.quick-panel').waitFor();
    await expect.poll(() => quick.page.locator('.empty-state h2').textContent()).toBe('Ask Orvo anything');
    await expect.poll(() => quick.page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe('rgba(0, 0, 0, 0)');
    const other = await harness.open({ path: '/index.html?view=nothing', script: desktop() });
    await other.page.locator('aside.sidebar').waitFor();
  });
});

describe('in a plain browser', () => {
  it('boots without the shell and shows that nothing can be reached', async () => {
    const { page } = await harness.open({});
    await page.locator('.intro').waitFor();
    await page.keyboard.press('Escape');
    await page.locator('.home-headline').waitFor({ timeout: 20_000 });
    await expect.poll(() => page.locator('.status-line').textContent()).toContain('Claude status is unavailable right now.');
    await expect.poll(() => page.locator('.sidebar .list-note').textContent()).toContain("Couldn't load conversations.");
  });
});

describe('screenshots', () => {
  it('takes the home page as a person sees it', async () => {
    const recent = (id: string, title: string, updatedAt: string, pinned = false) => ({
      id,
      title,
      createdAt: updatedAt,
      updatedAt,
      projectId: null,
      pinned,
      messageCount: 4,
      preview: '',
      claudeSessionId: null,
      cwd: '',
      model: null,
    });
    const script = desktop(
      { profile: { name: 'Ada Lovelace' } },
      {
        conversations_list: {
          value: [
            recent('p', 'Quarterly numbers', '2026-01-02T10:00:00Z', true),
            recent('a', 'Plan for Saturday', '2026-03-11T08:40:00Z'),
            recent('b', 'Fix the printer driver', '2026-03-10T16:00:00Z'),
            recent('c', 'Birthday gift ideas', '2026-03-06T12:00:00Z'),
          ],
        },
      },
    );
    const wide = await harness.open({ width: 1280, height: 820, script, clock: new Date('2026-03-11T09:30:00Z') });
    await wide.page.locator('.home-headline').waitFor();
    await atRest(wide.page);
    await wide.page.screenshot({ path: `${shotDir}home.png` });
    const narrow = await harness.open({ width: 900, height: 700, script: { ...script, commands: { ...script.commands, settings_get: { value: { startup: { animation: 'off' }, appearance: { theme: 'light' } } } } } });
    await narrow.page.locator('.home-headline').waitFor();
    await atRest(narrow.page);
    await narrow.page.screenshot({ path: `${shotDir}home-light-collapsed.png` });
  });
});
