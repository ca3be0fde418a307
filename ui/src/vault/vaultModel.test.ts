import { describe, expect, it } from 'vitest';
import { deleteDescription } from './VaultPage';
import {
  buildInput,
  claudeKeyId,
  filterEntries,
  formFromEntry,
  generatePassword,
  newForm,
  noMatchText,
  passwordStrength,
  randomIndex,
  validateForm,
  type EditorForm,
  type VaultEntry,
} from './vaultModel';

function entry(patch: Partial<VaultEntry>): VaultEntry {
  return {
    id: 'id',
    kind: 'login',
    title: 'Item',
    username: null,
    url: null,
    service: null,
    email: null,
    aiAccess: 'ask',
    hasSecret: true,
    hasNotes: false,
    createdAt: '2026-03-01T10:00:00.000Z',
    updatedAt: '2026-03-01T10:00:00.000Z',
    lastUsedAt: null,
    ...patch,
  };
}

const form = (patch: Partial<EditorForm>): EditorForm => ({ ...newForm(), ...patch });

describe('generatePassword', () => {
  it('gives 20 characters with every class and none of the look-alikes, over many runs', () => {
    for (let run = 0; run < 300; run++) {
      const password = generatePassword();
      expect(password).toHaveLength(20);
      expect(password).toMatch(/[a-z]/);
      expect(password).toMatch(/[A-Z]/);
      expect(password).toMatch(/[2-9]/);
      expect(password).toMatch(/[!#$%&*+\-=?@^_~]/);
      expect(password).not.toMatch(/[lIO01]/);
    }
  });

  it('throws away draws at or above the last whole multiple of the range', () => {
    // 2^32 = 3 * 1431655765 + 1: the single value 4294967295 would favour index 0.
    const draws = [0xffff_ffff, 0xffff_fffe, 7];
    const source = () => draws.shift()!;
    expect(randomIndex(3, source)).toBe(0xffff_fffe % 3);
    expect(draws).toEqual([7]);
  });
});

describe('passwordStrength', () => {
  it.each([
    ['', 0, null, 1],
    ['123456', 0, 'Very weak', 1],
    ['password1', 0, 'Very weak', 1],
    ['Tr0ub4dor', 2, 'Fair', 2],
    ['Kettle-Lamp9', 3, 'Good', 3],
    ['correct horse battery', 4, 'Strong', 4],
    ['hVQh^2Q~9XAU2nkD?Ezf', 4, 'Strong', 4],
    // Outside printable ASCII the pool is 60; the run of three repeats costs a fifth.
    ['ááááééééíííí', 2, 'Fair', 2],
  ])('%j scores %i (%s)', (password, score, label, bars) => {
    expect(passwordStrength(password)).toEqual({ score, label, bars });
  });
});

describe('editor input', () => {
  it('an edit that leaves the secret and notes alone sends null for both; typed ones are sent, empty ones as null', () => {
    const login = entry({ kind: 'login', title: 'GitHub', username: 'ada', url: 'https://github.com/', hasNotes: true });
    const untouched = { ...formFromEntry(login), username: ' ada.l ' };
    expect(buildInput('login', untouched, true)).toEqual({
      kind: 'login', title: 'GitHub', username: 'ada.l', url: 'https://github.com/', service: null, email: null, aiAccess: 'ask', secret: null, notes: null,
    });
    const typed = { ...untouched, secret: ' new pass ', secretTyped: true, notes: '  n  ', notesTyped: true };
    expect(buildInput('login', typed, true)).toMatchObject({ secret: ' new pass ', notes: 'n' });
    expect(buildInput('login', { ...untouched, secret: '', secretTyped: true }, true).secret).toBeNull();
  });

  it.each([
    ['anthropic', '', '', { title: 'Anthropic', service: 'anthropic' }],
    ['other', ' GitHub Tokens ', '', { title: 'GitHub Tokens', service: 'github tokens' }],
    ['openai', '', ' Work key ', { title: 'Work key', service: 'openai' }],
  ] as const)('an API key for %s is titled and filed by its service', (service, serviceName, title, expected) => {
    expect(buildInput('apiKey', form({ service, serviceName, title, secret: 'sk-1', secretTyped: true }), false)).toMatchObject({
      ...expected, username: null, url: null, notes: null, secret: 'sk-1',
    });
  });

  it('an e-mail account takes its host from the provider, its user name and title from the address', () => {
    expect(buildInput('email', form({ provider: 'seznam', address: ' ada@seznam.cz ', secret: 'pw' }), false)).toMatchObject({
      title: 'ada@seznam.cz',
      username: 'ada@seznam.cz',
      service: 'seznam',
      email: { address: 'ada@seznam.cz', imapHost: 'imap.seznam.cz', imapPort: 993, username: 'ada@seznam.cz' },
    });
    const custom = buildInput('email', form({ provider: 'custom', address: 'a@b.cz', imapHost: ' mail.b.cz ', imapPort: '143', username: 'ada' }), false);
    expect(custom).toMatchObject({ service: null, username: 'ada', email: { imapHost: 'mail.b.cz', imapPort: 143, username: 'ada' } });
  });

  it('reads an edited account back as its provider, and an unknown service as "Other"', () => {
    const mail = entry({ kind: 'email', email: { address: 'a@icloud.com', imapHost: 'IMAP.mail.me.com', imapPort: 993, username: 'a' } });
    expect(formFromEntry(mail).provider).toBe('icloud');
    expect(formFromEntry({ ...mail, email: { ...mail.email!, imapHost: 'imap.example.org' } }).provider).toBe('custom');
    expect(formFromEntry(entry({ kind: 'apiKey', service: 'github' }))).toMatchObject({ service: 'other', serviceName: 'github' });
    expect(formFromEntry(entry({ kind: 'apiKey', service: 'elevenlabs' }))).toMatchObject({ service: 'elevenlabs', serviceName: '' });
  });

  const fresh = { isNew: true, hasStoredSecret: false };
  it.each([
    ['login', form({}), fresh, { title: 'Give it a name, e.g. the website.' }],
    ['login', form({ title: 'x', website: 'not a site' }), fresh, { website: "That doesn't look like a web address." }],
    ['apiKey', form({ service: 'other', secret: '  ' }), fresh, { service: 'Name the service.', secret: 'Paste the key.' }],
    ['apiKey', form({}), { isNew: false, hasStoredSecret: true }, {}],
    ['email', form({ address: 'a@b', provider: 'gmail' }), fresh, { address: 'Enter the full email address.', secret: 'Paste the app password.' }],
    ['email', form({ address: 'a b@c.de', provider: 'seznam' }), fresh, { address: 'Enter the full email address.', secret: 'Enter the password.' }],
    ['email', form({ address: 'a@c.de', provider: 'custom', imapPort: '70000', secret: 'p' }), fresh, { imapHost: 'Enter the IMAP server.', imapPort: 'Port 1–65535.' }],
    ['email', form({ address: 'a@c.de', provider: 'custom', imapHost: 'h', imapPort: '0' }), { isNew: false, hasStoredSecret: true }, { imapPort: 'Port 1–65535.' }],
    ['email', form({ address: 'a@c.de' }), { isNew: false, hasStoredSecret: false }, { secret: 'Paste the app password.' }],
    ['note', form({}), fresh, { title: 'Give the note a title.', secret: 'Write the note.' }],
    ['note', form({ title: 'Codes' }), { isNew: false, hasStoredSecret: true }, {}],
  ] as const)('%s %j gives %j', (kind, f, options, errors) => {
    expect(validateForm(kind, f, options)).toEqual(errors);
  });
});

describe('list', () => {
  const items = [
    entry({ id: '1', title: 'zeta', kind: 'note' }),
    entry({ id: '2', title: 'Éclair', kind: 'apiKey', service: 'elevenlabs' }),
    entry({ id: '3', title: 'alpha', kind: 'login', url: 'https://alpha.example/' }),
    entry({ id: '4', title: 'Mail', kind: 'email', email: { address: 'ada@post.cz', imapHost: 'h', imapPort: 993, username: 'ada' } }),
  ];

  it('orders by title ignoring case and accents, and searches service labels and addresses', () => {
    expect(filterEntries(items, '', 'all').map((e) => e.title)).toEqual(['alpha', 'Éclair', 'Mail', 'zeta']);
    expect(filterEntries(items, ' ElevenLabs ', 'all').map((e) => e.id)).toEqual(['2']);
    expect(filterEntries(items, 'POST.cz', 'all').map((e) => e.id)).toEqual(['4']);
    expect(filterEntries(items, 'alpha.example', 'login').map((e) => e.id)).toEqual(['3']);
    expect(filterEntries(items, 'alpha', 'note')).toEqual([]);
  });

  it.each([
    ['', 'all', 'Nothing matches.'],
    [' gh ', 'all', 'Nothing matches “gh”.'],
    ['gh', 'apiKey', 'Nothing matches “gh” in api keys.'],
    ['', 'email', 'Nothing matches in email accounts.'],
  ] as const)('no match for %j in %s reads %s', (search, kind, text) => {
    expect(noMatchText(search, kind)).toBe(text);
  });
});

describe('the key the Claude connection uses', () => {
  const items = [
    entry({ id: 'note', kind: 'note', service: 'anthropic' }),
    entry({ id: 'openai', kind: 'apiKey', service: 'openai' }),
    entry({ id: 'first', kind: 'apiKey', service: ' Anthropic ' }),
    entry({ id: 'second', kind: 'apiKey', service: 'anthropic' }),
  ];

  it('is the first Anthropic API key, else the first item of any kind for Anthropic, as the core picks it', () => {
    expect(claudeKeyId(items)).toBe('first');
    expect(claudeKeyId(items.filter((i) => i.kind !== 'apiKey' || i.service === 'openai'))).toBe('note');
    expect(claudeKeyId([items[1]])).toBeNull();
  });

  it('warns before it is deleted, most strongly while the connection runs on it', () => {
    const plain = "It's removed from your vault for good, and Orvo can no longer use it. This can't be undone.";
    expect(deleteDescription(items[3], items, 'apiKey')).toBe(plain);
    expect(deleteDescription(items[2], items, 'apiKey')).toMatch(/^Orvo connects to Claude with this key\. Without it, chats stop working/);
    expect(deleteDescription(items[2], items, 'subscription')).toMatch(/^It's the Anthropic key that "Use API key" in Settings connects with\./);
    expect(deleteDescription(items[2], items, 'apiKey').endsWith(plain)).toBe(true);
  });
});
