import { mkdirSync } from 'node:fs';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { sampleConversation } from '../src/chat/testing/fixtures';
import { sampleProject } from '../src/projects/testing/fixtures';
import type { FakeCoreScript } from '../src/testing/fakeCore';
import { startHarness, type Harness } from './harness';

const shotDir = new URL('./.out/', import.meta.url).pathname;

const project = (id: string, extra: Record<string, unknown> = {}) =>
  sampleProject(id, {
    name: 'Garden',
    color: '#3dd68c',
    description: 'Beds, seeds and the shed.',
    tasks: [{ id: 't1', title: 'Order seeds', done: false, priority: 'high', due: null, createdAt: '2026-03-01T10:00:00.000Z', doneAt: null }],
    ...extra,
  });

const meta = (id: string, extra: Record<string, unknown> = {}) =>
  sampleConversation(id, { title: 'New conversation', projectId: 'p1', updatedAt: '2026-03-11T09:00:00.000Z', ...extra });

function desktop(extra: FakeCoreScript['commands'] = {}): FakeCoreScript {
  return {
    label: 'main',
    chat: { replies: [] },
    commands: {
      app_info: { value: { version: '0.3.0', platform: 'linux', startHidden: false, mcpPort: null } },
      settings_get: { value: { startup: { animation: 'off' } } },
      claude_status: { value: { ready: true, mode: 'subscription', usageSource: 'subscription', cli: { installed: true } } },
      conversations_list: { value: [] },
      projects_list: { value: [project('p1'), project('p2', { name: 'Taxes', status: 'paused', tasks: [] })] },
      project_update: { echoArg: 'project' },
      'plugin:dialog|open': { value: '/home/ada/garden' },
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

const updates = (page: Page) =>
  page.evaluate(() => window.__fakeCore!.callsOf('project_update').map((c) => c.args.project as Record<string, unknown>));

async function openProject(script: FakeCoreScript, options: { clock?: Date } = {}) {
  const { page } = await harness.open({ script, width: 1280, height: 860, clock: options.clock });
  await page.locator('.home-headline').waitFor();
  await page.getByRole('button', { name: 'Projects' }).first().click();
  await page.locator('.project-card', { hasText: 'Garden' }).click();
  await page.locator('.project-page').waitFor();
  return page;
}

describe('projects screens', () => {
  it('lists projects by status with their open tasks', async () => {
    const { page } = await harness.open({ script: desktop(), width: 1280, height: 860 });
    await page.locator('.home-headline').waitFor();
    await page.getByRole('button', { name: 'Projects' }).first().click();
    await page.locator('.project-card').first().waitFor();
    await expect.poll(() => page.locator('.project-card-name').allTextContents()).toEqual(['Garden', 'Taxes']);
    await expect.poll(() => page.locator('.project-card-foot span:first-child').allTextContents()).toEqual(['1 open task', 'No open tasks']);
    await page.screenshot({ path: `${shotDir}projects.png` });
  });

  it('sends two edits made during a save in flight as exactly one more project_update holding both', async () => {
    const page = await openProject(desktop());
    await page.evaluate(() => {
      (window as unknown as { __held: unknown }).__held = window.__fakeCore!.defer('project_update');
    });
    await page.getByRole('button', { name: 'Status' }).click();
    await page.getByRole('menuitem', { name: 'Paused' }).click();
    await expect.poll(async () => (await updates(page)).length).toBe(1);

    const name = page.getByRole('textbox', { name: 'Project name' });
    await name.fill('Kitchen garden');
    await name.press('Enter');
    await page.getByRole('button', { name: 'Link a folder' }).click();
    await page.getByRole('button', { name: 'Folder garden' }).waitFor();
    await expect.poll(() => updates(page)).toHaveLength(1);

    await page.evaluate(() => {
      const held = (window as unknown as { __held: { resolve: (v: unknown) => void } }).__held;
      held.resolve(window.__fakeCore!.callsOf('project_update')[0].args.project);
    });
    await expect.poll(async () => (await updates(page)).length).toBe(2);
    // A later edit makes the next update: nothing else went out after the one holding both.
    await page.getByRole('button', { name: 'Status' }).click();
    await page.getByRole('menuitem', { name: 'Done' }).click();
    await expect.poll(async () => (await updates(page)).length).toBeGreaterThanOrEqual(3);
    const sent = await updates(page);
    expect(sent).toHaveLength(3);
    expect(sent[0]).toMatchObject({ status: 'paused', name: 'Garden', folder: null });
    expect(sent[1]).toMatchObject({ status: 'paused', name: 'Kitchen garden', folder: '/home/ada/garden' });
    expect(sent[2]).toMatchObject({ status: 'done', name: 'Kitchen garden', folder: '/home/ada/garden' });
    await expect.poll(() => name.inputValue()).toBe('Kitchen garden');
  });

  it('saves notes 600 ms after the last keystroke and at once on leaving the page', async () => {
    const page = await openProject(desktop(), { clock: new Date('2026-03-11T09:30:00Z') });
    await page.getByRole('tab', { name: 'Notes & memory' }).click();
    await page.clock.pauseAt(new Date('2026-03-11T10:00:00Z'));
    const notes = page.getByRole('textbox', { name: 'Notes' });
    await notes.pressSequentially('Seeds');
    await page.clock.runFor(599);
    expect(await updates(page)).toEqual([]);
    await expect.poll(() => page.locator('.save-state').textContent()).toBe('Saving…');
    await page.clock.runFor(1);
    await expect.poll(async () => (await updates(page)).map((p) => p.notes)).toEqual(['Seeds']);

    await notes.pressSequentially(' and bulbs');
    await page.clock.runFor(100);
    await expect.poll(() => updates(page)).toHaveLength(1);
    await page.getByRole('button', { name: 'Home', exact: true }).click();
    await expect.poll(async () => (await updates(page)).map((p) => p.notes)).toEqual(['Seeds', 'Seeds and bulbs']);
  });

  it('starts a project chat in a new conversation, or in the untouched one the project already has', async () => {
    const page = await openProject(desktop({ conversation_create: { value: meta('fresh') }, conversation_get: { value: { ...meta('fresh'), messages: [] } } }));
    await page.getByRole('button', { name: 'Chat about this project' }).click();
    await page.locator('.chat-page h2', { hasText: 'New chat in Garden' }).waitFor();
    await expect.poll(() => page.evaluate(() => window.__fakeCore!.callsOf('conversation_create').map((c) => c.args))).toEqual([{ projectId: 'p1', title: null }]);
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Message');

    const again = await openProject(
      desktop({
        conversations_list: { value: [meta('used', { messageCount: 3 }), meta('untouched')] },
        conversation_get: { value: { ...meta('untouched'), messages: [] } },
      }),
    );
    await again.getByRole('button', { name: 'Chat about this project' }).click();
    await again.locator('.chat-page h2', { hasText: 'New chat in Garden' }).waitFor();
    expect(await again.evaluate(() => window.__fakeCore!.callsOf('conversation_create'))).toEqual([]);
    await expect.poll(() => again.evaluate(() => window.__fakeCore!.callsOf('conversation_get').map((c) => c.args))).toEqual([{ id: 'untouched' }]);
  });
});
