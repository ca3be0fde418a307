// The vault screen's records and rules: kinds, services, e-mail providers, access rules, the input an
// editor sends, its validation, search, and the password generator and strength meter.
import { hostLabel, normalizeUrl } from '../lib/format';

export type VaultKind = 'login' | 'apiKey' | 'email' | 'note';
export type AiAccess = 'never' | 'ask' | 'always';

export interface VaultStatus {
  ready: boolean;
  helloAvailable: boolean;
  entryCount: number;
  storage: string;
}

export interface EmailAccount {
  address: string;
  imapHost: string;
  imapPort: number;
  username: string;
}

export interface VaultEntry {
  id: string;
  kind: VaultKind;
  title: string;
  username: string | null;
  url: string | null;
  service: string | null;
  email: EmailAccount | null;
  aiAccess: AiAccess;
  hasSecret: boolean;
  hasNotes: boolean;
  createdAt: string;
  updatedAt: string;
  lastUsedAt: string | null;
}

export interface VaultEntryInput {
  kind: VaultKind;
  title: string;
  username: string | null;
  url: string | null;
  service: string | null;
  email: EmailAccount | null;
  aiAccess: AiAccess;
  secret: string | null;
  notes: string | null;
}

export interface Revealed {
  secret: string | null;
  notes: string | null;
}

export interface AccessLogEntry {
  id: string;
  entryId: string;
  entryTitle: string;
  at: string;
  actor: 'user' | 'mivor' | string;
  action: 'reveal' | 'copy' | 'use' | 'denied' | string;
  reason: string;
}

export const KINDS: { kind: VaultKind; label: string; plural: string; filter: string }[] = [
  { kind: 'login', label: 'Login', plural: 'Logins', filter: 'Logins' },
  { kind: 'apiKey', label: 'API key', plural: 'API keys', filter: 'API keys' },
  { kind: 'email', label: 'Email account', plural: 'Email accounts', filter: 'Email' },
  { kind: 'note', label: 'Secure note', plural: 'Notes', filter: 'Notes' },
];

export function kindInfo(kind: VaultKind) {
  return KINDS.find((k) => k.kind === kind) ?? KINDS[0];
}

/** "API key" keeps its capitals in "New API key"; the other kinds read in lower case. */
export function kindInTitle(kind: VaultKind): string {
  return kind === 'apiKey' ? 'API key' : kindInfo(kind).label.toLowerCase();
}

export type ServiceId = 'anthropic' | 'elevenlabs' | 'openai' | 'other';

export const SERVICES: { id: ServiceId; label: string; hint: string }[] = [
  { id: 'anthropic', label: 'Anthropic', hint: 'Used for Claude when Orvo runs in API-key mode — billed per token.' },
  { id: 'elevenlabs', label: 'ElevenLabs', hint: 'Used for natural voices and cloud speech-to-text.' },
  { id: 'openai', label: 'OpenAI', hint: 'Stored for tools and integrations that need it.' },
  { id: 'other', label: 'Other', hint: 'Any other service — name it so Orvo can find it.' },
];

export function serviceLabel(service: string | null): string | null {
  if (!service) return null;
  return SERVICES.find((s) => s.id === service && s.id !== 'other')?.label ?? service;
}

export type ProviderId = 'gmail' | 'seznam' | 'icloud' | 'custom';

export const PROVIDERS: { id: ProviderId; label: string; host: string; appPassword: boolean; note: string }[] = [
  {
    id: 'gmail',
    label: 'Gmail',
    host: 'imap.gmail.com',
    appPassword: true,
    note: "Gmail requires an App Password (Google Account → Security → 2-Step Verification → App passwords). Your normal password won't work.",
  },
  {
    id: 'seznam',
    label: 'Seznam',
    host: 'imap.seznam.cz',
    appPassword: false,
    note: 'Use your Seznam password — or your application password (aplikační heslo) if two-factor sign-in is on.',
  },
  {
    id: 'icloud',
    label: 'iCloud',
    host: 'imap.mail.me.com',
    appPassword: true,
    note: 'iCloud needs an app-specific password (Apple Account → Sign-In and Security → App-Specific Passwords). The username is often the part of your address before the @.',
  },
  {
    id: 'custom',
    label: 'Other',
    host: '',
    appPassword: false,
    note: "Any IMAP server over SSL/TLS. Outlook.com and Hotmail aren't supported yet — Microsoft only allows OAuth sign-in.",
  },
];

export const DEFAULT_IMAP_PORT = 993;

export function providerInfo(id: ProviderId) {
  return PROVIDERS.find((p) => p.id === id) ?? PROVIDERS[3];
}

export const ACCESS_RULES: { rule: AiAccess; label: string; short: string; explanation: string }[] = [
  { rule: 'never', label: 'Never', short: 'Never', explanation: "Orvo can't use this item. Only you can reveal or copy it." },
  { rule: 'ask', label: 'Ask every time', short: 'Ask', explanation: 'Orvo asks for your OK each time before using it in a task.' },
  {
    rule: 'always',
    label: 'Always',
    short: 'Always',
    explanation: 'Orvo may use it without asking — for example to sign in or call an API for you. Every use is logged.',
  },
];

export function accessInfo(rule: AiAccess) {
  return ACCESS_RULES.find((r) => r.rule === rule) ?? ACCESS_RULES[1];
}

export const TITLE_MAX = 80;

/** Everything the editor holds while it is open; `secret` is the password, the key or the note's text. */
export interface EditorForm {
  title: string;
  username: string;
  website: string;
  notes: string;
  service: ServiceId;
  serviceName: string;
  provider: ProviderId;
  address: string;
  imapHost: string;
  imapPort: string;
  secret: string;
  aiAccess: AiAccess;
  /** Whether the owner typed in the secret or the notes field; a reveal that fills them does not count. */
  secretTyped: boolean;
  notesTyped: boolean;
}

export function newForm(): EditorForm {
  return {
    title: '',
    username: '',
    website: '',
    notes: '',
    service: 'anthropic',
    serviceName: '',
    provider: 'gmail',
    address: '',
    imapHost: '',
    imapPort: String(DEFAULT_IMAP_PORT),
    secret: '',
    aiAccess: 'ask',
    secretTyped: false,
    notesTyped: false,
  };
}

export function formFromEntry(entry: VaultEntry): EditorForm {
  const form = newForm();
  form.title = entry.title;
  form.aiAccess = entry.aiAccess;
  if (entry.kind === 'login') {
    form.username = entry.username ?? '';
    form.website = entry.url ?? '';
  } else if (entry.kind === 'apiKey') {
    const known = SERVICES.find((s) => s.id !== 'other' && s.id === entry.service);
    form.service = known ? known.id : 'other';
    form.serviceName = known ? '' : (entry.service ?? '');
  } else if (entry.kind === 'email') {
    const host = (entry.email?.imapHost ?? '').toLowerCase();
    const preset = PROVIDERS.find((p) => p.id !== 'custom' && p.host === host);
    form.provider = preset ? preset.id : 'custom';
    form.address = entry.email?.address ?? '';
    form.imapHost = entry.email?.imapHost ?? '';
    form.imapPort = String(entry.email?.imapPort ?? DEFAULT_IMAP_PORT);
    form.username = entry.email?.username ?? '';
  }
  return form;
}

export function emailHost(form: EditorForm): string {
  return form.provider === 'custom' ? form.imapHost.trim() : providerInfo(form.provider).host;
}

function emailPort(form: EditorForm): number {
  return form.provider === 'custom' ? Number(form.imapPort.trim()) : DEFAULT_IMAP_PORT;
}

/** The record for vault_create / vault_update. When editing, an untouched secret or notes field is null: keep what is stored. */
export function buildInput(kind: VaultKind, form: EditorForm, editing: boolean): VaultEntryInput {
  const typed = (value: string, touched: boolean) => (editing && !touched ? null : value === '' ? null : value);
  const title = form.title.trim();
  const base = { kind, aiAccess: form.aiAccess, username: null, url: null, service: null, email: null, notes: null };
  switch (kind) {
    case 'login': {
      const notes = typed(form.notes.trim(), form.notesTyped);
      return {
        ...base,
        title,
        username: form.username.trim() || null,
        url: form.website.trim() ? normalizeUrl(form.website) : null,
        secret: typed(form.secret, form.secretTyped),
        notes,
      };
    }
    case 'apiKey': {
      const other = form.service === 'other';
      return {
        ...base,
        title: title || (other ? form.serviceName.trim() : (serviceLabel(form.service) ?? '')),
        service: other ? form.serviceName.trim().toLowerCase() : form.service,
        secret: typed(form.secret, form.secretTyped),
      };
    }
    case 'email': {
      const address = form.address.trim();
      const username = form.username.trim() || address;
      return {
        ...base,
        title: title || address || providerInfo(form.provider).label,
        username,
        service: form.provider === 'custom' ? null : form.provider,
        email: { address, imapHost: emailHost(form), imapPort: emailPort(form), username },
        secret: typed(form.secret, form.secretTyped),
      };
    }
    case 'note':
      return { ...base, title, secret: typed(form.secret, form.secretTyped) };
  }
}

export type EditorErrors = Partial<Record<'title' | 'website' | 'service' | 'secret' | 'address' | 'imapHost' | 'imapPort', string>>;

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export function validateForm(kind: VaultKind, form: EditorForm, options: { isNew: boolean; hasStoredSecret: boolean }): EditorErrors {
  const errors: EditorErrors = {};
  switch (kind) {
    case 'login':
      if (!form.title.trim()) errors.title = 'Give it a name, e.g. the website.';
      if (form.website.trim() && normalizeUrl(form.website) === null) errors.website = "That doesn't look like a web address.";
      break;
    case 'apiKey':
      if (form.service === 'other' && !form.serviceName.trim()) errors.service = 'Name the service.';
      if (options.isNew && !form.secret.trim()) errors.secret = 'Paste the key.';
      break;
    case 'email': {
      if (!EMAIL.test(form.address.trim())) errors.address = 'Enter the full email address.';
      if (form.provider === 'custom') {
        if (!form.imapHost.trim()) errors.imapHost = 'Enter the IMAP server.';
        const port = form.imapPort.trim();
        if (!/^\d+$/.test(port) || Number(port) < 1 || Number(port) > 65535) errors.imapPort = 'Port 1–65535.';
      }
      const required = options.isNew || !options.hasStoredSecret;
      if (required && form.secret === '')
        errors.secret = providerInfo(form.provider).appPassword ? 'Paste the app password.' : 'Enter the password.';
      break;
    }
    case 'note':
      if (!form.title.trim()) errors.title = 'Give the note a title.';
      if (options.isNew && !form.secret.trim()) errors.secret = 'Write the note.';
      break;
  }
  return errors;
}

/** The second line of a row, or null when it would only repeat the title. */
export function entrySubtitle(entry: VaultEntry): string | null {
  let line: string;
  switch (entry.kind) {
    case 'login':
      line = [entry.username, entry.url ? hostLabel(entry.url) : null].filter(Boolean).join(' · ') || 'Login';
      break;
    case 'apiKey':
      line = serviceLabel(entry.service) ?? 'API key';
      break;
    case 'email':
      line = entry.email?.address || entry.username || 'Email account';
      break;
    default:
      line = 'Secure note';
  }
  return line === entry.title ? null : line;
}

/** Entries of the chosen kind whose texts contain the search, ordered by title ignoring case and accents. */
/**
 * The item the Claude connection takes its Anthropic key from, as the core picks it: the first API key
 * whose service is "anthropic" (any case, trimmed), else the first item of any kind with that service.
 */
export function claudeKeyId(entries: VaultEntry[]): string | null {
  const anthropic = (e: VaultEntry) => (e.service ?? '').trim().toLowerCase() === 'anthropic';
  return (entries.find((e) => e.kind === 'apiKey' && anthropic(e)) ?? entries.find(anthropic))?.id ?? null;
}

export function filterEntries(entries: VaultEntry[], search: string, kind: VaultKind | 'all'): VaultEntry[] {
  const needle = search.trim().toLowerCase();
  return entries
    .filter((entry) => kind === 'all' || entry.kind === kind)
    .filter((entry) => {
      if (!needle) return true;
      const texts = [entry.title, entry.username, entry.url, entry.service, serviceLabel(entry.service), entry.email?.address];
      return texts.some((text) => text != null && text.toLowerCase().includes(needle));
    })
    .sort((a, b) => a.title.localeCompare(b.title, undefined, { sensitivity: 'base' }));
}

export function noMatchText(search: string, kind: VaultKind | 'all'): string {
  let text = 'Nothing matches';
  if (search.trim()) text += ` “${search.trim()}”`;
  if (kind !== 'all') text += ` in ${kindInfo(kind).plural.toLowerCase()}`;
  return `${text}.`;
}

const LOWER = 'abcdefghijkmnopqrstuvwxyz';
const UPPER = 'ABCDEFGHJKLMNPQRSTUVWXYZ';
const DIGITS = '23456789';
const SYMBOLS = '!#$%&*+-=?@^_~';
const PASSWORD_LENGTH = 20;

export type RandomSource = () => number;

/** A uniformly random 32-bit value from the platform's cryptographic source. */
export function cryptoUint32(): number {
  const value = new Uint32Array(1);
  globalThis.crypto.getRandomValues(value);
  return value[0];
}

/** An index below `range`, every one equally likely: draws at or above the last whole multiple are thrown away. */
export function randomIndex(range: number, random: RandomSource = cryptoUint32): number {
  const limit = Math.floor(0x1_0000_0000 / range) * range;
  for (;;) {
    const draw = random();
    if (draw < limit) return draw % range;
  }
}

export function generatePassword(random: RandomSource = cryptoUint32): string {
  const all = LOWER + UPPER + DIGITS + SYMBOLS;
  const pick = (set: string) => set[randomIndex(set.length, random)];
  const chars = [pick(LOWER), pick(UPPER), pick(DIGITS), pick(SYMBOLS)];
  while (chars.length < PASSWORD_LENGTH) chars.push(pick(all));
  for (let i = chars.length - 1; i > 0; i--) {
    const j = randomIndex(i + 1, random);
    [chars[i], chars[j]] = [chars[j], chars[i]];
  }
  return chars.join('');
}

const WEAK = [
  'password',
  '123456',
  '12345678',
  '111111',
  'qwerty',
  'asdfgh',
  'zxcvbn',
  'letmein',
  'welcome',
  'iloveyou',
  'admin',
  'monkey',
  'dragon',
];
const RUNS = ['abc', 'bcd', 'cde', 'def', '123', '234', '345', '456', '567', '678', '789', '890', 'qwe', 'wer', 'ert', 'asd', 'sdf'];
export const STRENGTH_LABELS = ['Very weak', 'Weak', 'Fair', 'Good', 'Strong'];

export function passwordStrength(password: string): { score: number; label: string | null; bars: number } {
  if (!password) return { score: 0, label: null, bars: 1 };
  let pool = 0;
  if (/[a-z]/.test(password)) pool += 26;
  if (/[A-Z]/.test(password)) pool += 26;
  if (/[0-9]/.test(password)) pool += 10;
  if (/[^a-zA-Z0-9]/u.test(password)) pool += /[^ -~]/u.test(password) ? 60 : 33;
  let bits = [...password].length * Math.log2(Math.max(pool, 1));
  const lower = password.toLowerCase();
  if (WEAK.some((weak) => lower.includes(weak))) bits *= 0.4;
  if (/(.)\1\1/su.test(password)) bits *= 0.8;
  if (RUNS.some((run) => lower.includes(run))) bits *= 0.85;
  if (/^[0-9]+$/.test(password)) bits *= 0.7;
  const score = bits < 28 ? 0 : bits < 40 ? 1 : bits < 60 ? 2 : bits < 80 ? 3 : 4;
  return { score, label: STRENGTH_LABELS[score], bars: Math.max(1, score) };
}

export function accessVerb(action: string): string {
  switch (action) {
    case 'reveal':
      return 'revealed';
    case 'copy':
      return 'copied';
    case 'use':
      return 'used';
    case 'denied':
      return 'was denied access to';
    default:
      return action;
  }
}
