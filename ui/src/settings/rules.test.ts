import { describe, expect, it } from 'vitest';
import type { McpServerConfig, ShortcutBinding } from '../stores/settings';
import { CHORD_REFUSED, inConflict, judgeRecorded, keyCaps } from './keys';
import { claudeVersionLabel, folderAlreadyListed, sleepChoices } from './labels';
import { formFromServer, serverFromForm, validateMcpForm, type McpForm } from './mcpServers';
import { availablePanels, resolveSection, SETTINGS_GROUPS } from './SettingsPage';

describe('key combinations', () => {
  it('shows each part as one cap through the display names', () => {
    expect(keyCaps('Super+Shift+Backquote')).toEqual(['Super', 'Shift', '`']);
    expect(keyCaps('CommandOrControl+Alt+Up')).toEqual(['Ctrl', 'Alt', '↑']);
    expect(keyCaps('Ctrl+Slash')).toEqual(['Ctrl', '/']);
    expect(keyCaps('')).toEqual([]);
  });

  it.each([
    ['A+I', false, false, CHORD_REFUSED],
    ['Ctrl+A+I', false, false, CHORD_REFUSED],
    ['A+I', true, true, null],
    ['Ctrl+Alt+V', false, true, null],
    ['A', false, true, 'Heads up: “A” alone will no longer type in any app. Add Ctrl/Alt/Super, or use two keys together.'],
    ['7', true, true, 'Heads up: “7” alone will no longer type in any app. Add Ctrl/Alt/Super, or use two keys together.'],
    ['Space', true, true, 'Heads up: “Space” alone will no longer type in any app. Add Ctrl/Alt/Super, or use two keys together.'],
    ['F8', false, true, null],
    ['Shift+A', false, true, null],
  ])('recording %s (chords allowed: %s) is accepted: %s', (combo, chords, accept, message) => {
    expect(judgeRecorded(combo, chords)).toEqual({ accept, message });
  });

  it('marks enabled bindings with the same keys in any case, never an unset or disabled one', () => {
    const b = (id: string, keys: string, enabled = true): ShortcutBinding => ({ id, name: id, keys, enabled, action: { type: 'talk' } });
    const list = [b('a', 'Ctrl+K'), b('b', 'ctrl+k'), b('c', ''), b('d', ''), b('e', 'Ctrl+J', false), b('f', 'Ctrl+J')];
    expect(list.map((x) => inConflict(x, list))).toEqual([true, true, false, false, false, false]);
  });
});

describe('settings labels', () => {
  it('offers a stored fall-asleep time that is not a choice, in its place', () => {
    expect(sleepChoices(7).map((c) => c.label)).toEqual([
      'After 2 minutes', 'After 5 minutes', 'After 7 minutes', 'After 10 minutes', 'After 15 minutes', 'After 30 minutes', 'After 1 hour', 'Never',
    ]);
    expect(sleepChoices(0)).toHaveLength(7);
  });

  it.each([
    [null, '—'],
    [{ ready: false, mode: 'none', cli: { installed: false } }, 'Not installed'],
    [{ ready: true, mode: 'none', cli: { installed: true, version: null } }, 'Installed'],
    [{ ready: true, mode: 'none', cli: { installed: true, version: '2.1.12-beta.1 (Claude Code)' } }, '2.1.12-beta.1'],
    [{ ready: true, mode: 'none', cli: { installed: true, version: 'nightly' } }, 'nightly'],
  ])('Claude Code version of %j reads %s', (status, label) => {
    expect(claudeVersionLabel(status)).toBe(label);
  });

  it('compares folders without trailing separators and ignoring case', () => {
    expect(folderAlreadyListed('c:\\users\\ada\\work\\', ['C:\\Users\\Ada\\Work'])).toBe(true);
    expect(folderAlreadyListed('/home/ada/work//', ['/home/ada/Work'])).toBe(true);
    expect(folderAlreadyListed('/home/ada/work2', ['/home/ada/work'])).toBe(false);
  });

  it.each([
    ['appearance', 'orvo', 'appearance'],
    ['orvo', 'orvo', null],
    ['claude', 'general', 'claude'],
    ['nonsense', 'general', null],
    [undefined, 'general', null],
  ])('section %s opens group %s and scrolls to %s', (section, group, panel) => {
    const found = resolveSection(section);
    expect([found.group.id, found.panel]).toEqual([group, panel]);
  });

  it('shows every panel of every group, the channels teaser included', () => {
    for (const group of SETTINGS_GROUPS) expect(availablePanels(group)).toEqual(group.panels);
    expect(SETTINGS_GROUPS.find((g) => g.id === 'connectors')?.panels).toEqual(['devices', 'channels', 'integrations']);
  });
});

describe('MCP server dialog', () => {
  const form = (patch: Partial<McpForm>): McpForm => ({ ...formFromServer(null), name: 'files', command: 'npx', ...patch });
  const other: McpServerConfig = { id: 'x', name: 'GitHub', transport: 'http', url: 'https://x.example', enabled: true };

  it.each([
    [{ name: '  ' }, { name: 'Give the server a short name.' }],
    [{ name: 'my files' }, { name: 'Use letters, numbers, dashes or underscores (no spaces).' }],
    [{ name: 'a'.repeat(41) }, { name: 'Use letters, numbers, dashes or underscores (no spaces).' }],
    [{ name: 'MIVOR' }, { name: '“mivor” is reserved for Orvo\'s built-in tools.' }],
    [{ name: 'github' }, { name: 'You already have a server with this name.' }],
    [{ command: ' ' }, { command: 'Enter the program to start, e.g. cmd or node.' }],
    [{ env: 'PATH=/bin\n9LIVES=yes-this-is-a-very-long-value-indeed' }, { env: '“9LIVES=yes-this-is-a-very-long-v” should look like NAME=value.' }],
    [{ env: '_OK=1\n\n  A_2=x ' }, {}],
    [{ transport: 'http', url: 'example.com/mcp' }, { url: 'Enter a full address, e.g. https://example.com/mcp.' }],
    [{ transport: 'http', url: 'ftp://example.com/mcp' }, { url: 'Use an http:// or https:// address.' }],
    [{ transport: 'http', url: 'https://example.com/mcp', headers: ': no-name' }, { headers: '“: no-name” should look like Header-Name: value.' }],
    [{ transport: 'http', url: 'http://127.0.0.1:9000/mcp', headers: 'Authorization: Bearer x' }, {}],
  ] as [Partial<McpForm>, object][])('%j gives %j', (patch, errors) => {
    expect(validateMcpForm(form(patch), [other])).toEqual(errors);
  });

  it('saves trimmed lines, splits at the first separator, and leaves out an empty environment or header set', () => {
    expect(serverFromForm(form({ args: ' -y \n\n@acme/files ', env: 'TOKEN= a=b \nX=1' }), 'id1', true)).toEqual({
      id: 'id1', name: 'files', transport: 'stdio', command: 'npx', args: ['-y', '@acme/files'], env: { TOKEN: ' a=b', X: '1' }, enabled: true,
    });
    expect(serverFromForm(form({ transport: 'http', url: ' https://e.example/mcp ', headers: ' X-Key :  a:b ' }), 'id2', false)).toEqual({
      id: 'id2', name: 'files', transport: 'http', url: 'https://e.example/mcp', headers: { 'X-Key': 'a:b' }, enabled: false,
    });
    expect(serverFromForm(form({ env: '\n' }), 'id3', true)).not.toHaveProperty('env');
  });
});
