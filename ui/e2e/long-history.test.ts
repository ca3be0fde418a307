// A thousand conversations and one of five thousand messages: the sidebar and the thread keep only the
// rows near the view in the document, and scrolling still reaches both ends of each.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { CLAUDE_READY, useHarness } from './harness';
import { longHistoryScript } from './long-history.mjs';

const shotDir = new URL('./.out/', import.meta.url).pathname;
const harness = useHarness(shotDir);

const script = longHistoryScript(CLAUDE_READY, 1000, 5000);

const scrollTo = (page: Page, selector: string, where: 'top' | 'bottom') =>
  page.evaluate(
    ({ selector, where }) => {
      const el = document.querySelector(selector)!;
      el.scrollTop = where === 'top' ? 0 : el.scrollHeight;
    },
    { selector, where },
  );

describe('a long history', () => {
  it('opens the long conversation at its end with few elements, and scrolls to both ends of the thread and the sidebar', async () => {
    const { page } = await harness().open({ script, width: 1280, height: 860 });
    await page.locator('.home-headline').waitFor();
    await expect.poll(() => page.locator('.conv-entry').count()).toBeLessThan(100);

    await page.locator('.conv-item', { hasText: 'The long one' }).click();
    const thread = page.getByRole('log', { name: 'Messages' });
    await thread.getByText('Message 4999', { exact: true }).waitFor();
    await expect.poll(() => page.locator('.msg-slot').count()).toBeLessThan(100);
    // The newest message is in view, not only in the document.
    await expect.poll(() => thread.getByText('Message 4999', { exact: true }).isVisible()).toBe(true);
    await page.screenshot({ path: `${shotDir}long-history.png` });

    // Rows are measured as they come into view; a few passes settle the offsets of the rows above.
    await expect
      .poll(async () => {
        await scrollTo(page, '.message-scroll', 'top');
        return thread.getByText('Message 0', { exact: true }).isVisible();
      })
      .toBe(true);
    await expect.poll(() => page.locator('.msg-slot').count()).toBeLessThan(100);

    await expect
      .poll(async () => {
        await scrollTo(page, '.sidebar-list', 'bottom');
        return page.locator('.conv-item', { hasText: 'Conversation 999' }).isVisible();
      })
      .toBe(true);
    await expect.poll(() => page.locator('.conv-entry').count()).toBeLessThan(100);

    // Typing keeps the thread where it is and the text in the box.
    const box = page.getByRole('textbox', { name: 'Message' });
    await box.click();
    await page.keyboard.type('hello world');
    await expect.poll(() => box.inputValue()).toBe('hello world');
  });
});
