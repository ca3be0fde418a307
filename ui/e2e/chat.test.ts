import type { Locator, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { FakeChatReply } from '../src/chat/testing/fakeChat';
import type { FakeCoreScript } from '../src/testing/fakeCore';
import { CLAUDE_READY, callsOf, startHarness, type Harness } from './harness';

function conversation(id: string, messages: unknown[] = [], extra: Record<string, unknown> = {}) {
  return {
    id,
    title: 'Weekend',
    createdAt: '2026-03-11T09:00:00.000Z',
    updatedAt: '2026-03-11T09:00:00.000Z',
    projectId: null,
    pinned: false,
    messageCount: messages.length,
    preview: '',
    claudeSessionId: null,
    cwd: '/home/ada/Orvo',
    model: 'claude-sonnet-4-5',
    messages,
    ...extra,
  };
}

function desktop(replies: FakeChatReply[], extra: FakeCoreScript['commands'] = {}): FakeCoreScript {
  return {
    label: 'main',
    chat: { replies },
    commands: {
      app_info: { value: { version: '0.3.0', platform: 'linux', startHidden: false, mcpPort: null } },
      settings_get: { value: { startup: { animation: 'off' } } },
      claude_status: { value: CLAUDE_READY },
      conversations_list: { value: [] },
      projects_list: { value: [] },
      ...extra,
    },
  };
}

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.close();
});


async function openHome(script: FakeCoreScript) {
  const { page } = await harness.open({ script, width: 1280, height: 860 });
  await page.locator('.home-headline').waitFor();
  return page;
}

async function sendFromHome(page: Page, text: string) {
  const box = page.getByRole('textbox', { name: 'Message' });
  await box.fill(text);
  await box.press('Enter');
  await page.locator('.chat-page .msg-user', { hasText: text }).waitFor();
}

describe('chat screens', () => {
  it('streams a sent message into view, with tool rows showing their activity labels', async () => {
    const page = await openHome(
      desktop([
        {
          steps: [
            { tool: { id: 't1', name: 'mcp__desktop__take_screenshot', title: 'Looking at your screen', input: {} }, delayMs: 100 },
            { text: 'Your screen shows ', delayMs: 200 },
            { toolEnd: { id: 't1', status: 'done', output: 'ok' }, delayMs: 50 },
            { text: 'a **calendar**.', delayMs: 1200 },
          ],
          endDelayMs: 600,
        },
      ]),
    );
    await sendFromHome(page, 'What is on my screen?');

    const reply = page.locator('.msg-assistant').last();
    await reply.locator('.tool-title', { hasText: 'Looking at your screen' }).waitFor();
    await reply.getByText('Your screen shows', { exact: false }).waitFor();
    await expect.poll(() => reply.getAttribute('class')).toContain('status-streaming');
    await expect.poll(() => reply.textContent()).not.toContain('calendar');

    await reply.locator('strong', { hasText: 'calendar' }).waitFor();
    await page.locator('.msg-assistant.status-complete').waitFor();
    await expect.poll(() => page.locator('.msg-assistant .fold-head').textContent()).toContain('1 step');
    const sent = await callsOf(page, 'chat_send');
    expect(sent).toHaveLength(1);
    expect(sent[0].input).toMatchObject({ text: 'What is on my screen?', source: 'text', model: null });
    await expect.poll(() => page.locator('nav[aria-label="Conversations"] .conv-item').count()).toBe(1);
  });

  it('stops a reply with the stop button', async () => {
    const page = await openHome(desktop([{ steps: [{ text: 'Let me think about that' }], hang: true }]));
    await sendFromHome(page, 'Write a long essay');
    await page.getByText('Let me think about that').waitFor();
    await page.getByRole('button', { name: 'Stop reply' }).click();
    await page.locator('.msg-stopped', { hasText: 'Stopped' }).waitFor();
    await expect.poll(() => callsOf(page, 'chat_stop')).toEqual([{ conversationId: 'conv-1' }]);
    await page.getByRole('button', { name: 'Send' }).waitFor();
    // The stop button has gone with the reply; the owner goes on typing in the message box.
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Message');
    await page.keyboard.type('Shorter, please');
    await expect.poll(() => page.getByRole('textbox', { name: 'Message' }).inputValue()).toBe('Shorter, please');
  });

  it('refuses a 30 MB paste with the size toast and attaches a small pasted screenshot under a dated name', async () => {
    const page = await openHome(desktop([]));
    // The core keeps the bytes and answers the attachment record under the name it was given.
    await page.evaluate(() =>
      window.__fakeCore!.reply('attachment_import_bytes', (args) => ({
        id: 'a1',
        name: args.name,
        path: `/data/attachments/a1/${String(args.name)}`,
        mime: args.mime,
        size: 1024,
        kind: 'image',
      })),
    );
    const paste = (size: number, name: string) =>
      page.getByRole('textbox', { name: 'Message' }).evaluate(
        (box, [bytes, fileName]) => {
          const data = new DataTransfer();
          data.items.add(new File([new Uint8Array(bytes as number)], fileName as string, { type: 'image/png' }));
          box.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
        },
        [size, name] as const,
      );

    await paste(30 * 1024 * 1024, 'huge.png');
    await page.locator('.toast-title', { hasText: 'huge.png is too large to paste' }).waitFor();
    await expect.poll(() => page.locator('.toast-description').first().textContent()).toBe('Pasting supports up to 25 MB per file. Drag it in or use Attach instead.');
    expect(await callsOf(page, 'attachment_import_bytes')).toEqual([]);

    await paste(1024, 'image.png');
    await page.locator('.composer .attachment-name').waitFor();
    const [call] = await callsOf(page, 'attachment_import_bytes');
    expect(call.name).toMatch(/^Pasted image \d{4}-\d{2}-\d{2} \d{2}\.\d{2}\.\d{2}\.png$/);
    expect(call.mime).toBe('image/png');
    expect(typeof call.dataBase64).toBe('string');
  });

  it('renders hostile markdown inert: no script runs, no remote image loads, a javascript: link does nothing', async () => {
    const hostile = [
      'Hello <script>window.__ran = true</script>',
      '',
      '<img src="http://127.0.0.2:9/pixel.png" onerror="window.__ran = true">',
      '',
      '![tracker](http://127.0.0.2:9/track.png)',
      '',
      '[click me](javascript:window.__ran=true) and [docs](https://example.com/docs)',
    ].join('\n');
    const messages = [
      { id: 'u1', role: 'user', createdAt: '2026-03-11T09:00:00.000Z', blocks: [{ type: 'text', text: 'Hi' }], attachments: [], status: 'complete', source: 'text' },
      { id: 'r1', role: 'assistant', createdAt: '2026-03-11T09:00:01.000Z', blocks: [{ type: 'text', text: hostile }], attachments: [], status: 'complete' },
    ];
    const page = await openHome(
      desktop([], {
        conversations_list: { value: [conversation('c1', messages)] },
        conversation_get: { value: conversation('c1', messages) },
      }),
    );
    const requested: string[] = [];
    page.on('request', (r) => requested.push(r.url()));
    await page.locator('.conv-item', { hasText: 'Weekend' }).click();
    const reply = page.locator('.msg-assistant').last();
    await reply.getByText('click me').waitFor();

    await expect.poll(() => reply.locator('script, img, iframe').count()).toBe(0);
    await expect.poll(() => reply.textContent()).toContain('<script>window.__ran = true</script>');
    const before = page.url();
    await reply.getByText('click me').click();
    await page.locator('.toast-title', { hasText: 'Orvo only opens web and email links' }).waitFor();
    await reply.getByText('docs').click();
    await expect.poll(() => callsOf(page, 'plugin:opener|open_url')).toEqual([{ url: 'https://example.com/docs' }]);

    await expect.poll(() => page.evaluate(() => (window as { __ran?: boolean }).__ran)).toBeUndefined();
    expect(page.url()).toBe(before);
    expect(requested.filter((u) => u.includes('127.0.0.2') || u.includes('example.com'))).toEqual([]);
  });
});

/** How far the end of the last reply lies below the bottom of the list's box, in pixels (0 when in view). */
const hiddenBelow = (page: Page) =>
  page.evaluate(() => {
    const list = document.querySelector('.message-scroll')!.getBoundingClientRect();
    const reply = [...document.querySelectorAll('.msg-assistant')].pop()!.getBoundingClientRect();
    return Math.max(0, Math.round(reply.bottom - list.bottom));
  });

const focused = (page: Page) =>
  page.evaluate(() => {
    const e = document.activeElement as HTMLElement | null;
    if (!e || e === document.body) return null;
    const ring = e.matches(':focus-visible') && getComputedStyle(e).outlineStyle !== 'none';
    return { name: e.getAttribute('aria-label') ?? e.textContent?.trim() ?? '', ring };
  });

// The composer among the rest of the chat page: the reply it must not cover as it grows, the keyboard going
// round past its last control, and the stop button's tooltip once the reply has stopped.
describe('the composer on the chat page', () => {
  it('keeps the end of the reply in view while it grows by lines and by an attachment', async () => {
    const story = Array.from({ length: 40 }, (_, i) => `Line ${i + 1} of the story.`).join('\n\n');
    const image = { id: 'a1', name: 'image.png', path: '/data/attachments/a1/image.png', mime: 'image/png', size: 1024, kind: 'image' };
    const page = await openHome(desktop([{ steps: [{ text: story, delayMs: 50 }], endDelayMs: 50 }], { attachment_import_bytes: { value: image } }));
    await sendFromHome(page, 'Tell me a story');
    await page.locator('.msg-assistant.status-complete', { hasText: 'Line 40 of the story.' }).waitFor();
    await expect.poll(() => hiddenBelow(page)).toBe(0);

    const box = page.getByRole('textbox', { name: 'Message' });
    const before = await page.locator('.chat-footer').evaluate((e) => e.getBoundingClientRect().height);
    await box.focus();
    for (const line of ['First thought', 'Second thought', 'Third thought', 'Fourth thought']) {
      await page.keyboard.type(line);
      await page.keyboard.press('Shift+Enter');
    }
    await expect.poll(() => page.locator('.chat-footer').evaluate((e) => e.getBoundingClientRect().height)).toBeGreaterThan(before + 60);
    await expect.poll(() => hiddenBelow(page)).toBe(0);

    await box.evaluate((el) => {
      const data = new DataTransfer();
      data.items.add(new File([new Uint8Array(1024)], 'image.png', { type: 'image/png' }));
      el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    });
    await page.locator('.composer .attachment-name').waitFor();
    await expect.poll(() => hiddenBelow(page)).toBe(0);
  });

  it('grows by the lines typed at its end, up to its limit, and shrinks back when they are taken away', async () => {
    const page = await openHome(desktop([]));
    const box = page.getByRole('textbox', { name: 'Message' });
    const height = () => box.evaluate((e) => e.getBoundingClientRect().height);
    const one = await height();
    await box.focus();
    for (const line of ['First thought', 'Second thought', 'Third thought']) {
      await page.keyboard.type(line);
      await page.keyboard.press('Shift+Enter');
    }
    await expect.poll(height).toBeGreaterThan(one + 40);
    const three = await height();

    // Lines taken from the middle and from the end, then a text put in place of all of it.
    await box.evaluate((e: HTMLTextAreaElement) => e.setSelectionRange(0, 'First thought\n'.length));
    await page.keyboard.press('Backspace');
    await expect.poll(height).toBeLessThan(three);
    await page.keyboard.press('Control+A');
    await page.keyboard.press('Backspace');
    await expect.poll(height).toBe(one);
    await box.fill(Array.from({ length: 30 }, (_, i) => `Line ${i + 1}`).join('\n'));
    await expect.poll(height).toBeGreaterThan(three);
    const tallest = await height();
    await page.keyboard.press('End');
    await page.keyboard.press('Control+End');
    await page.keyboard.press('Shift+Enter');
    await page.keyboard.type('One line more');
    await expect.poll(() => box.inputValue()).toMatch(/One line more$/);
    expect(await height()).toBe(tallest);
    // BackSpace at the end of a draft taller than the box keeps it at its limit; once what is left fits, it fits that.
    for (const _ of 'One line more\n') await page.keyboard.press('Backspace');
    await expect.poll(() => box.inputValue()).toMatch(/Line 30$/);
    expect(await height()).toBe(tallest);
    await box.evaluate((e: HTMLTextAreaElement) => e.setSelectionRange('Line 1\nLine 2\n'.length, e.value.length));
    await page.keyboard.press('Backspace');
    await expect.poll(height).toBeLessThan(three);
    expect(await height()).toBeGreaterThan(one);
    await page.keyboard.press('Control+A');
    await page.keyboard.type('Short again');
    await expect.poll(height).toBe(one);
  });

  it('passes Tab from the model picker round to the first control, with its ring, and Shift+Tab back', async () => {
    const page = await openHome(desktop([]));
    await expect.poll(() => focused(page).then((f) => f?.name)).toBe('Message');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    await expect.poll(() => focused(page)).toEqual({ name: 'Default', ring: true });

    await page.keyboard.press('Tab');
    await expect.poll(() => focused(page)).toEqual({ name: 'Collapse sidebar', ring: true });
    await page.keyboard.press('Shift+Tab');
    await expect.poll(() => focused(page)).toEqual({ name: 'Default', ring: true });
  });

  it.each([
    { how: 'its button', stop: (page: Page) => page.getByRole('button', { name: 'Stop reply' }).click() },
    { how: 'Esc in the message box', stop: (page: Page) => page.getByRole('textbox', { name: 'Message' }).press('Escape') },
  ])('drops the "Stop reply (Esc)" tooltip once the reply is stopped with $how', async ({ stop }) => {
    const page = await openHome(desktop([{ steps: [{ text: 'Let me think about that' }], hang: true }]));
    await sendFromHome(page, 'Write a long essay');
    await page.getByText('Let me think about that').waitFor();
    const tooltip = page.getByRole('tooltip');
    await page.getByRole('button', { name: 'Stop reply' }).hover();
    await expect.poll(() => tooltip.textContent()).toBe('Stop reply (Esc)');

    await stop(page);
    await page.locator('.msg-stopped', { hasText: 'Stopped' }).waitFor();
    await page.getByRole('button', { name: 'Send' }).waitFor();
    await expect.poll(() => tooltip.count()).toBe(0);
    await expect.poll(() => page.locator('[title="Stop reply (Esc)"]').count()).toBe(0);
  });
});

const box = (target: Locator) =>
  target.evaluate((e) => {
    const r = e.getBoundingClientRect();
    return { top: Math.round(r.top), bottom: Math.round(r.bottom), left: Math.round(r.left), right: Math.round(r.right) };
  });
const overlaps = (a: { top: number; bottom: number; left: number; right: number }, b: typeof a) =>
  a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

// Each row's "⋯" button: reached by the keyboard with its ring showing, inside its own row, and opening a menu
// that no tooltip of the row covers.
describe('the conversation list', () => {
  const rows = [
    conversation('c1', [], { title: 'Weekend', preview: 'Where shall we walk on Saturday?' }),
    conversation('c2', [], { title: 'Taxes', preview: 'The forms are due in April.' }),
  ];

  it('shows the "⋯" button with its ring when Tab reaches it, and keeps it inside its row', async () => {
    const page = await openHome(desktop([], { conversations_list: { value: rows } }));
    const first = page.locator('.conv-entry').first();
    await first.locator('.conv-item').focus();
    await page.keyboard.press('Tab');
    await expect.poll(() => focused(page)).toEqual({ name: 'More for Weekend', ring: true });
    await expect.poll(() => first.locator('.conv-more').evaluate((e) => getComputedStyle(e).opacity)).toBe('1');
    const ring = await first.locator('.conv-more').evaluate((e) => {
      const r = e.getBoundingClientRect();
      const out = parseFloat(getComputedStyle(e).outlineWidth) + parseFloat(getComputedStyle(e).outlineOffset);
      return { top: r.top - out, bottom: r.bottom + out };
    });
    const row = await box(first);
    expect(ring.top).toBeGreaterThanOrEqual(row.top);
    expect(ring.bottom).toBeLessThanOrEqual(row.bottom);

    await page.mouse.move(0, 0);
    await page.locator('.conv-entry').nth(1).hover();
    const second = await box(page.locator('.conv-entry').nth(1));
    const button = await page.locator('.conv-entry').nth(1).locator('.conv-more').evaluate((e) => {
      const r = e.getBoundingClientRect();
      return { top: r.top, bottom: r.bottom, opacity: getComputedStyle(e).opacity };
    });
    expect(button.opacity).toBe('1');
    expect(button.top).toBeGreaterThanOrEqual(second.top);
    expect(button.bottom).toBeLessThanOrEqual(second.bottom);
  });

  it('lets no tooltip of the row stay over its open menu', async () => {
    const page = await openHome(desktop([], { conversations_list: { value: rows } }));
    const first = page.locator('.conv-entry').first();
    await first.locator('.conv-item').hover();
    await expect.poll(() => page.getByRole('tooltip').textContent()).toBe('Where shall we walk on Saturday?');
    await first.getByRole('button', { name: 'More for Weekend' }).click();
    await page.getByRole('menuitem', { name: 'Rename' }).waitFor();
    const menu = await box(page.getByRole('menu'));
    const tips = await page.getByRole('tooltip').evaluateAll((all) =>
      all.map((e) => {
        const r = e.getBoundingClientRect();
        return { top: r.top, bottom: r.bottom, left: r.left, right: r.right };
      }),
    );
    expect(tips.filter((t) => overlaps(t, menu))).toEqual([]);
    // The opener's own label would come up over the menu below it as the system's tooltip.
    expect(await first.locator('.conv-more').getAttribute('title')).toBeNull();
    // Focused from the keyboard, the row's preview comes up beside it and goes when its menu opens.
    await page.keyboard.press('Escape');
    await page.mouse.move(600, 600);
    await first.locator('.conv-item').focus();
    await page.keyboard.press('Tab');
    await page.keyboard.press('Shift+Tab');
    await expect.poll(() => page.getByRole('tooltip').count()).toBe(1);
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await page.getByRole('menuitem', { name: 'Rename' }).waitFor();
    await expect.poll(() => page.getByRole('tooltip').count()).toBe(0);
    expect(await first.locator('.conv-more').getAttribute('title')).toBeNull();
    await page.keyboard.press('Escape');
    // The page draws the opener's tooltip too: no system tooltip is left to stay over a menu.
    expect(await first.locator('.conv-more').getAttribute('title')).toBeNull();
  });
});
