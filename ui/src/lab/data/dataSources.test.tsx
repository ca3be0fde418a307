import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { byText, click, mount, settle, typeInto, unmountAll } from '../../chat/testing/render';
import { sampleProject } from '../../projects/testing/fixtures';
import { useRouter } from '../../stores/router';
import { resetToasts, useToasts } from '../../stores/toasts';
import { installFakeCore, type FakeCore } from '../../testing/fakeCore';
import { dataStatus, labSettings, labSnapshot, runtimeStatus } from '../testing/fixtures';
import { TradingWorkspace } from '../TradingWorkspace';
import { resetLabStore } from '../useLab';
import { apiKeyProblem, connectorStateLabel } from './dataModel';
import { resetLabData, useLabData } from './useLabData';

const project = sampleProject('lab', { name: 'Trading', kind: 'trading-lab' });
let core: FakeCore;

beforeEach(() => {
  resetLabStore();
  resetLabData();
  resetToasts();
  useRouter.setState({ route: { name: 'project', projectId: 'lab' }, history: [] });
  core = installFakeCore({
    commands: {
      lab_snapshot: { value: labSnapshot() },
      lab_events: { value: [] },
      lab_data_status: { value: dataStatus() },
      lab_data_syncs: { value: [] },
      lab_runtime_status: { value: runtimeStatus() },
      lab_indicator_status: { value: { present: false, name: null, path: null, sizeBytes: null, sha256: null, importedAt: null } },
    },
  });
});
afterEach(() => {
  unmountAll();
  core.uninstall();
  resetLabStore();
  resetLabData();
});

async function open(focus?: string) {
  const view = mount(<TradingWorkspace project={project} tab="data" focus={focus} />);
  await settle();
  return view.container;
}

const card = (root: ParentNode, id: string) => root.querySelector<HTMLElement>(`.lab-connector[data-connector-id="${id}"]`)!;

describe('the data sources section', () => {
  it('a pushed lab://data wins over a slower status answer still on its way', async () => {
    const slow = core.defer('lab_data_status');
    const page = await open();
    await slow.called;
    const pushed = dataStatus({ message: 'pushed' });
    pushed.connectors[0] = { ...pushed.connectors[0], state: 'ok', configured: true };
    await act(async () => core.emit('lab://data', pushed));
    slow.resolve(dataStatus({ message: 'stale' }));
    await settle();
    expect(useLabData.getState().status?.message).toBe('pushed');
    expect(card(page, 'massive_rest').textContent).toContain('Connected');
  });

  it('lists the connectors in order with their labels, and blocks a Massive sync without a key', async () => {
    const page = await open();
    expect([...page.querySelectorAll('.lab-connector h3')].map((h) => h.textContent)).toEqual(['Massive REST', 'Massive MCP', 'CFTC COT', 'FRED / ALFRED', 'SEC EDGAR', 'Unavailable']);
    const massive = card(page, 'massive_rest');
    expect(massive.textContent).toContain('API key needed');
    expect(byText(massive, 'button', 'Add API key')).toBeDefined();
    expect(byText(massive, 'button', 'Sync now')?.hasAttribute('disabled')).toBe(true);
    expect(massive.textContent).toContain('Add a Massive API key first.');
    expect(card(page, 'fred').textContent).toContain('Available');
    expect(byText(card(page, 'fred'), 'button', 'Add API key')?.className).toContain('ghost-button');
    expect(card(page, 'massive_mcp').textContent).toContain('claude mcp login massive');
    expect(card(page, 'massive_mcp').textContent).toContain('in a terminal, or /mcp in Claude Code');
  });

  it('checks a typed key before saving it and stores the status the core answers', async () => {
    core.reply('lab_set_api_key', { value: dataStatus({ message: 'after save' }) });
    const page = await open();
    await click(byText(card(page, 'massive_rest'), 'button', 'Add API key'));
    const input = document.querySelector<HTMLInputElement>('input[aria-label="API key"]')!;
    const save = () => click(byText(document.body, 'button', 'Save key'));
    typeInto(input, 'a b');
    await save();
    expect(document.body.textContent).toContain("API keys don't contain spaces.");
    typeInto(input, 'abcdefg');
    await save();
    expect(document.body.textContent).toContain('That looks too short for an API key.');
    typeInto(input, 'abcdefgh1');
    await save();
    await settle();
    expect(core.callsOf('lab_set_api_key')[0].args).toEqual({ service: 'massive', key: 'abcdefgh1' });
    expect(useLabData.getState().status?.message).toBe('after save');
    expect(useToasts.getState().toasts[0]).toMatchObject({ title: 'Massive key saved', description: 'Stored encrypted in the Orvo Vault.' });
  });

  it('a sync that goes on toasts "started" and stays busy while the history shows it running', async () => {
    core.reply('lab_data_sync', { value: { id: 'SYN-0001', source: 'cftc', status: 'running', startedAt: '2026-06-01T10:00:00Z', finishedAt: null, requests: 0, rows: 0, datasets: [], warnings: [], error: null, triggeredBy: 'user' } });
    const page = await open();
    core.reply('lab_data_syncs', { value: [{ id: 'SYN-0001', source: 'cftc', status: 'running', startedAt: '2026-06-01T10:00:00Z', finishedAt: null, requests: 0, rows: 0, datasets: [], warnings: [], error: null, triggeredBy: 'user' }] });
    await click(byText(card(page, 'cftc'), 'button', 'Sync now'));
    await settle();
    expect(core.callsOf('lab_data_sync')[0].args).toEqual({ input: { source: 'cftc' } });
    expect(useToasts.getState().toasts[0]).toMatchObject({ title: 'CFTC COT sync started', description: 'Progress shows in the sync history below.' });
    expect(byText(card(page, 'cftc'), 'button', 'Syncing…')).toBeDefined();
  });

  it('imports the indicator through a single-file picker filtered to Pine Script', async () => {
    core.reply('plugin:dialog|open', { value: '/home/owner/zuv.pine' });
    core.reply('lab_indicator_import', { value: { present: true, name: 'zuv.pine', path: '/home/owner/zuv.pine', sizeBytes: 2048, sha256: 'abcdef0123456789', importedAt: '2026-06-01T10:00:00Z' } });
    const page = await open();
    await click(byText(page, 'button', 'Import Pine Script…'));
    await settle();
    expect(core.callsOf('plugin:dialog|open')[0].args).toEqual({
      directory: false,
      multiple: false,
      title: 'Choose the ZUV v3 Pine Script',
      filters: [{ name: 'Pine Script', extensions: ['pine', 'txt'] }],
    });
    expect(core.callsOf('lab_indicator_import')[0].args).toEqual({ path: '/home/owner/zuv.pine' });
    expect(useToasts.getState().toasts[0]).toMatchObject({ title: 'ZUV v3 source imported' });
  });

  it('refuses a SEC contact without "@" and clears it with an empty save', async () => {
    core.reply('lab_snapshot', { value: labSnapshot({ settings: labSettings({ secUserAgent: 'Jo jo@example.com' }) }) });
    core.reply('lab_settings_update', (args) => labSettings(args.patch as object));
    const page = await open();
    const field = page.querySelector<HTMLInputElement>('input[aria-label="Contact (User-Agent)"]')!;
    typeInto(field, 'just a name');
    await click(byText(card(page, 'sec'), 'button', 'Save'));
    expect(card(page, 'sec').textContent).toContain('Enter a contact e-mail');
    expect(core.callsOf('lab_settings_update')).toHaveLength(0);
    typeInto(field, '');
    await click(byText(card(page, 'sec'), 'button', 'Save'));
    await settle();
    expect(core.callsOf('lab_settings_update')[0].args).toEqual({ patch: { secUserAgent: '' } });
    expect(useToasts.getState().toasts[0]).toMatchObject({ title: 'SEC contact cleared' });
  });

  it('a failed set-up shows the line that says why, its exit code as a number and the full output behind a disclosure', async () => {
    const detail =
      'pip install failed (exit code 1): ERROR: THESE PACKAGES DO NOT MATCH THE HASHES FROM THE REQUIREMENTS FILE.\n\n' +
      'Collecting numpy==2.2.1\nERROR: THESE PACKAGES DO NOT MATCH THE HASHES FROM THE REQUIREMENTS FILE.\n    numpy==2.2.1:\n        Expected sha256 00';
    core.reply('lab_runtime_status', { value: runtimeStatus({ state: 'missing', detail: 'Not set up yet.', pythonVersion: null }) });
    core.reply('lab_runtime_setup', { value: runtimeStatus({ state: 'error', detail, pythonVersion: null }) });
    const page = await open();
    const runtimeCard = () => [...page.querySelectorAll<HTMLElement>('.lab-card')].find((c) => c.querySelector('h3')?.textContent === 'Research runtime')!;
    await click(byText(runtimeCard(), 'button', 'Set up research runtime'));
    await settle();
    const headline = runtimeCard().querySelector('.lab-runtime-headline')!;
    expect(headline.textContent).toBe('pip install failed (exit code 1): ERROR: THESE PACKAGES DO NOT MATCH THE HASHES FROM THE REQUIREMENTS FILE.');
    const output = runtimeCard().querySelector('details')!;
    expect(output.open).toBe(false);
    expect(output.querySelector('summary')!.textContent).toBe('Full output');
    expect(output.querySelector('pre')!.textContent).toContain('Expected sha256 00');
    expect(runtimeCard().textContent).not.toContain('Some(');
    expect(useToasts.getState().toasts[0]).toMatchObject({ title: "The research runtime isn't ready", description: headline.textContent });
    expect(byText(runtimeCard(), 'button', 'Try setup again')).toBeDefined();

    // After a restart the check says that the last set-up failed.
    core.reply('lab_runtime_status', { value: runtimeStatus({ state: 'error', detail: `The last set-up failed: ${detail}`, pythonVersion: null }) });
    await click(byText(runtimeCard(), 'button', 'Check again'));
    await settle();
    expect(runtimeCard().querySelector('.lab-badge')!.textContent).toBe('Set-up failed');
    expect(runtimeCard().querySelector('.lab-runtime-headline')!.textContent).toMatch(/^The last set-up failed: pip install failed \(exit code 1\)/);
  });

  it('a set-up that ends asks for the data status again, so its banner says what the runtime card says, in one line', async () => {
    const failed = 'The last set-up failed: Installing packages failed (exit code 1): no package index could be reached';
    core.reply('lab_runtime_status', { value: runtimeStatus({ state: 'missing', detail: 'Not set up yet.', pythonVersion: null }) });
    core.reply('lab_data_status', { value: dataStatus({ runtimeReady: false, message: 'Live connector checks need the research runtime: not set up yet' }) });
    const page = await open();
    const banner = () => page.querySelector('.lab-data > .lab-banner')?.textContent;
    expect(banner()).toBe('Live connector checks need the research runtime: not set up yet');
    const asked = core.callsOf('lab_data_status').length;

    core.reply('lab_data_status', { value: dataStatus({ runtimeReady: false, message: `Live connector checks need the research runtime: ${failed}\n\nWARNING: Retrying` }) });
    await act(async () => core.emit('lab://runtime', runtimeStatus({ state: 'error', detail: `${failed}\n\nWARNING: Retrying`, pythonVersion: null })));
    await settle();
    expect(core.callsOf('lab_data_status').length).toBe(asked + 1);
    expect(banner()).toBe(`Live connector checks need the research runtime: ${failed}`);
  });

  it('reads connector states and keys by their rules', () => {
    expect(connectorStateLabel({ id: 'cftc', state: 'ok', configured: false })).toBe('Available');
    expect(connectorStateLabel({ id: 'fred', state: 'ok', configured: true })).toBe('Connected');
    expect(connectorStateLabel({ id: 'massive_mcp', state: 'ok', configured: false })).toBe('Not added');
    expect(connectorStateLabel({ id: 'massive_mcp', state: 'unknown', configured: true })).toBe('Not verified');
    expect(connectorStateLabel({ id: 'sec', state: 'rate_limited', configured: true })).toBe('rate limited');
    expect([apiKeyProblem('a b'), apiKeyProblem('1234567'), apiKeyProblem('12345678')]).toEqual([
      "API keys don't contain spaces.", 'That looks too short for an API key.', null,
    ]);
  });
});
