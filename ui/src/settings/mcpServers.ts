// The owner's MCP servers as typed into the dialog: validation, and the record that is saved.
import type { McpServerConfig } from '../stores/settings';

export interface McpForm {
  name: string;
  transport: 'stdio' | 'http';
  command: string;
  args: string;
  env: string;
  url: string;
  headers: string;
}

export type McpErrors = Partial<Record<'name' | 'command' | 'env' | 'url' | 'headers', string>>;

export const MCP_URL_EXAMPLE = 'https://example.com/mcp';
const NAME = /^[A-Za-z0-9_-]{1,40}$/;
const ENV_LINE = /^[A-Za-z_][A-Za-z0-9_]*=/;

export function lines(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== '');
}

export function formFromServer(server: McpServerConfig | null): McpForm {
  return {
    name: server?.name ?? '',
    transport: server?.transport === 'http' ? 'http' : 'stdio',
    command: server?.command ?? '',
    args: (server?.args ?? []).join('\n'),
    env: Object.entries(server?.env ?? {})
      .map(([k, v]) => `${k}=${v}`)
      .join('\n'),
    url: server?.url ?? '',
    headers: Object.entries(server?.headers ?? {})
      .map(([k, v]) => `${k}: ${v}`)
      .join('\n'),
  };
}

/** Messages by field; empty when the form can be saved. `others` are the servers besides the one edited. */
export function validateMcpForm(form: McpForm, others: McpServerConfig[]): McpErrors {
  const errors: McpErrors = {};
  const name = form.name.trim();
  if (!name) errors.name = 'Give the server a short name.';
  else if (!NAME.test(name)) errors.name = 'Use letters, numbers, dashes or underscores (no spaces).';
  else if (name.toLowerCase() === 'mivor') errors.name = '“mivor” is reserved for Orvo\'s built-in tools.';
  else if (others.some((server) => server.name.trim().toLowerCase() === name.toLowerCase()))
    errors.name = 'You already have a server with this name.';

  if (form.transport === 'stdio') {
    if (!form.command.trim()) errors.command = 'Enter the program to start, e.g. cmd or node.';
    const bad = lines(form.env).find((line) => !ENV_LINE.test(line));
    if (bad !== undefined) errors.env = `“${bad.slice(0, 32)}” should look like NAME=value.`;
  } else {
    let url: URL | null = null;
    try {
      url = new URL(form.url.trim());
    } catch {
      errors.url = `Enter a full address, e.g. ${MCP_URL_EXAMPLE}.`;
    }
    if (url && url.protocol !== 'http:' && url.protocol !== 'https:') errors.url = 'Use an http:// or https:// address.';
    const bad = lines(form.headers).find((line) => line.indexOf(':') < 1);
    if (bad !== undefined) errors.headers = `“${bad.slice(0, 32)}” should look like Header-Name: value.`;
  }
  return errors;
}

function splitAt(line: string, separator: string, trimValue: boolean): [string, string] {
  const at = line.indexOf(separator);
  const value = line.slice(at + 1);
  return [line.slice(0, at).trim(), trimValue ? value.trim() : value];
}

/** The record to save; `env` and `headers` only when there is at least one line. */
export function serverFromForm(form: McpForm, id: string, enabled: boolean): McpServerConfig {
  const base = { id, name: form.name.trim(), transport: form.transport };
  if (form.transport === 'stdio') {
    const env = lines(form.env).map((line) => splitAt(line, '=', false));
    return {
      ...base,
      command: form.command.trim(),
      args: lines(form.args),
      ...(env.length > 0 ? { env: Object.fromEntries(env) } : {}),
      enabled,
    };
  }
  const headers = lines(form.headers).map((line) => splitAt(line, ':', true));
  return {
    ...base,
    url: form.url.trim(),
    ...(headers.length > 0 ? { headers: Object.fromEntries(headers) } : {}),
    enabled,
  };
}

export function serverDetail(server: McpServerConfig): string {
  if (server.transport === 'http') return server.url ?? '';
  return [server.command ?? '', ...(server.args ?? [])].filter((part) => part !== '').join(' ');
}
