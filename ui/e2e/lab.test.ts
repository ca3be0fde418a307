// The lab workspace in Chromium against the fake core: the overview, starting a session through the
// billing consent, the live session's bar, and the data sources with a pushed status and the file picker.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { sampleProject } from '../src/projects/testing/fixtures';
import { dataStatus, labSnapshot, mission, session, setupItems } from '../src/lab/testing/fixtures';
import type { FakeCoreScript } from '../src/testing/fakeCore';
import { callsOf, useHarness } from './harness';

const shotDir = new URL('./.out/', import.meta.url).pathname;
const harness = useHarness(shotDir);
const NOW = new Date('2026-06-01T10:20:00Z');

function desktop(extra: FakeCoreScript['commands'] = {}): FakeCoreScript {
  return {
    label: 'main',
    chat: { replies: [] },
    commands: {
      app_info: { value: { version: '0.3.0', platform: 'linux', startHidden: false, mcpPort: null } },
      settings_get: { value: { startup: { animation: 'off' }, claude: { mode: 'apiKey', model: 'default', workspaceDir: '' } } },
      claude_status: { value: { ready: true, mode: 'apiKey', usageSource: 'api', cli: { installed: true } } },
      conversations_list: { value: [] },
      projects_list: { value: [sampleProject('lab', { name: 'Trading', kind: 'trading-lab', glyph: '📈' })] },
      lab_snapshot: { value: labSnapshot({ setup: setupItems(['runtime']), missions: [mission({ name: 'Mission 001 — S&D swing edge' })] }) },
      lab_events: { value: [] },
      lab_strategies: { value: [] },
      lab_missions: { value: [mission({ name: 'Mission 001 — S&D swing edge' })] },
      lab_sessions: { value: [] },
      lab_tasks: { value: [] },
      lab_data_status: { value: dataStatus() },
      lab_data_syncs: { value: [] },
      lab_runtime_status: { value: { state: 'ready', detail: null, pythonVersion: '3.12.4', codeVersion: '0.9.0', method: 'uv', pythonPath: '/lab/venv/bin/python', workers: [] } },
      lab_indicator_status: { value: { present: false, name: null, path: null, sizeBytes: null, sha256: null, importedAt: null } },
      ...extra,
    },
  };
}

async function openLab(script: FakeCoreScript) {
  const { page } = await harness().open({ script, width: 1400, height: 900, clock: NOW });
  await page.locator('.home-headline').waitFor();
  await page.getByRole('button', { name: 'Projects' }).first().click();
  await page.locator('.project-card', { hasText: 'Trading' }).click();
  await page.locator('.lab-workspace').waitFor();
  return page;
}

const text = (page: Page, selector: string) => page.locator(selector).first().innerText();

describe('the lab workspace', () => {
  it('opens a trading-lab project on the overview with the mission and the seven set-up rows', async () => {
    const page = await openLab(desktop());
    await page.locator('.lab-setup').waitFor();
    await expect.poll(() => page.locator('.lab-setup-item').count()).toBe(7);
    await expect.poll(() => text(page, '.lab-mission')).toContain('Mission 001 — S&D swing edge');
    await expect.poll(() => text(page, '.lab-setup')).toContain('1 of 7 done — finish the required steps before the first session.');
    await page.screenshot({ path: `${shotDir}lab-overview.png`, fullPage: true });
    await page.locator('.lab-setup-item', { hasText: 'FRED API key' }).getByRole('button', { name: 'Open Data Sources' }).click();
    await page.locator('.lab-connector[data-connector-id="fred"].highlighted').waitFor();
    await page.getByRole('tab', { name: 'Overview' }).focus();
  });

  it('starts a session after the billing consent, then shows it in the bar and in Sessions', async () => {
    const started = session({ id: 'SES-0003', name: 'Threshold study', claudeMode: 'apiKey', deadlineAt: '2026-06-01T11:20:00Z' });
    const page = await openLab(
      desktop({
        lab_session_start: [{ error: { code: 'api_mode_requires_consent', message: 'This session would be billed to your API key.' } }, { value: started }],
      }),
    );
    await page.getByRole('button', { name: 'Start session' }).first().click();
    await page.getByText('Orvo is connected to Claude with an API key').waitFor();
    await page.getByPlaceholder('e.g. S&D threshold study').fill('Threshold study');
    await page.locator('.modal-footer').getByRole('button', { name: 'Start session' }).click();
    await page.getByText('This session would be billed to your API key').waitFor();
    const billed = page.getByRole('button', { name: 'Start — bill my API key' });
    await expect.poll(() => billed.isDisabled()).toBe(true);
    await page.getByLabel('I understand — bill this session to my API key').check();
    const after = labSnapshot({ activeSession: started, recentSessions: [started], setup: setupItems(['runtime']) });
    await page.evaluate((s) => window.__fakeCore!.reply('lab_snapshot', { value: s }), after);
    await billed.click();
    await page.locator('.lab-live').waitFor();
    const starts = await callsOf(page, 'lab_session_start');
    expect(starts[1]).toEqual({ input: { missionId: 'mission-001', duration: '1h', name: 'Threshold study', confirmApiBilling: true } });
    await expect.poll(() => text(page, '.lab-session-pill')).toMatch(/\d+ min left$/);
    await expect.poll(() => text(page, '.lab-live')).toContain('Billed per token to your API key');
    await page.screenshot({ path: `${shotDir}lab-session.png`, fullPage: true });
  });

  it('data sources: a pushed status beats the slower answer, and the indicator picker asks for Pine Script', async () => {
    const page = await openLab(desktop({ 'plugin:dialog|open': { value: null } }));
    await page.evaluate(() => {
      (window as unknown as { __held: unknown }).__held = window.__fakeCore!.defer('lab_data_status');
    });
    await page.getByRole('tab', { name: 'Data Sources' }).click();
    await page.evaluate(() => (window as unknown as { __held: { called: Promise<unknown> } }).__held.called);
    await page.evaluate((pushed) => window.__fakeCore!.emit('lab://data', pushed), dataStatus({ message: 'pushed', runtimeReady: false }));
    await page.evaluate((stale) => (window as unknown as { __held: { resolve: (v: unknown) => void } }).__held.resolve(stale), dataStatus({ message: 'stale', runtimeReady: false }));
    await page.locator('.lab-banner', { hasText: 'pushed' }).waitFor();
    await expect.poll(() => page.locator('.lab-banner', { hasText: 'stale' }).count()).toBe(0);
    await expect.poll(() => page.locator('.lab-connector h3').allInnerTexts()).toEqual(['Massive REST', 'Massive MCP', 'CFTC COT', 'FRED / ALFRED', 'SEC EDGAR', 'Unavailable']);
    await page.getByRole('button', { name: 'Import Pine Script…' }).click();
    await page.waitForFunction(() => window.__fakeCore!.callsOf('plugin:dialog|open').length > 0);
    expect((await callsOf(page, 'plugin:dialog|open'))[0]).toEqual({
      directory: false,
      multiple: false,
      title: 'Choose the ZUV v3 Pine Script',
      filters: [{ name: 'Pine Script', extensions: ['pine', 'txt'] }],
    });
    expect(await callsOf(page, 'lab_indicator_import')).toEqual([]);
    await page.screenshot({ path: `${shotDir}lab-data.png`, fullPage: true });
  });

  it('agent network: the department and status drop-downs look like the lab\'s other drop-downs', async () => {
    const dataset = (source: string, key: string) => ({
      key, source, kind: 'series', symbol: null, rows: 10, first: null, last: null, version: null, pointInTime: false, updatedAt: null, notes: null,
    });
    const page = await openLab(desktop({ lab_data_status: { value: dataStatus({ datasets: [dataset('cftc', 'cot'), dataset('fred', 'dgs10')] }) } }));
    const look = (name: string) =>
      page.getByRole('combobox', { name, exact: true }).evaluate((e) => {
        const s = getComputedStyle(e);
        return [s.fontFamily, s.fontSize, s.color, s.backgroundColor, s.borderTopColor, s.borderRadius, s.minHeight].join(' | ');
      });
    await page.getByRole('tab', { name: 'Data Sources' }).click();
    await page.getByRole('combobox', { name: 'Source', exact: true }).waitFor();
    const other = await look('Source');

    await page.getByRole('tab', { name: 'Agent Network' }).click();
    await page.getByRole('combobox', { name: 'Department', exact: true }).waitFor();
    expect({ department: await look('Department'), status: await look('Status') }).toEqual({ department: other, status: other });
  });
});
