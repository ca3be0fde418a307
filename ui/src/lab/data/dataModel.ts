// Connector order and labels, sync sources, and the readings the data-sources views share.
import { humanize } from '../format';
import type { ConnectorStatus, DataSync, DatasetStatus, McpVerifyResult, SyncSource } from '../types';

export const CONNECTOR_ORDER = ['massive_rest', 'massive_mcp', 'cftc', 'fred', 'sec', 'options_gex', 'dark_pool'];

/** Connectors in their fixed order, others after them by name. */
export function orderedConnectors(list: readonly ConnectorStatus[]): ConnectorStatus[] {
  const rank = (c: ConnectorStatus) => {
    const i = CONNECTOR_ORDER.indexOf(c.id);
    return i < 0 ? CONNECTOR_ORDER.length : i;
  };
  return [...list].sort((a, b) => rank(a) - rank(b) || (a.name ?? '').localeCompare(b.name ?? ''));
}

const STATE_LABELS: Record<string, string> = {
  ok: 'Connected',
  needs_key: 'API key needed',
  needs_auth: 'Sign-in needed',
  needs_contact: 'Contact needed',
  not_configured: 'Not configured',
  unavailable: 'Unavailable',
  error: 'Error',
  unknown: 'Not checked yet',
};

export function connectorStateLabel(c: Pick<ConnectorStatus, 'id' | 'state' | 'configured'>): string {
  if (c.id === 'cftc' && c.state === 'ok') return 'Available';
  if (c.id === 'fred' && c.state === 'ok' && !c.configured) return 'Available';
  if (c.id === 'massive_mcp') {
    if (!c.configured) return 'Not added';
    if (c.state === 'unknown') return 'Not verified';
  }
  return STATE_LABELS[c.state] ?? (c.state ?? '').replace(/_/g, ' ');
}

export const SYNC_SOURCE_LABELS: Record<SyncSource, string> = { massive: 'Massive', cftc: 'CFTC COT', fred: 'FRED', sec: 'SEC EDGAR' };
const CONNECTOR_SOURCE: Record<string, SyncSource> = { massive_rest: 'massive', cftc: 'cftc', fred: 'fred', sec: 'sec' };

export function sourceOfConnector(id: string): SyncSource | null {
  return CONNECTOR_SOURCE[id] ?? null;
}

export function syncSourceLabel(source: string): string {
  return (SYNC_SOURCE_LABELS as Record<string, string>)[source] ?? humanize(source);
}

export const DATASET_SOURCE_LABELS: Record<string, string> = { massive: 'Massive', cftc: 'CFTC', fred: 'FRED', sec: 'SEC' };

/** A Massive key counts as present when the connector is configured and doesn't ask for one. */
export function massiveHasKey(c: ConnectorStatus | undefined): boolean {
  return !!c && c.configured && c.state !== 'needs_key';
}

/** The stored Massive price history: earliest first, latest last and distinct symbols; null when empty. */
export function massiveHistory(datasets: readonly DatasetStatus[]): { first: string | null; last: string | null; symbols: number } | null {
  const prices = datasets.filter((d) => d.source === 'massive');
  if (prices.length === 0) return null;
  const firsts = prices.map((d) => d.first).filter((x): x is string => !!x).sort();
  const lasts = prices.map((d) => d.last).filter((x): x is string => !!x).sort();
  return { first: firsts[0] ?? null, last: lasts[lasts.length - 1] ?? null, symbols: new Set(prices.map((d) => d.symbol ?? d.key)).size };
}

export function isMcpConnected(verify: McpVerifyResult | null | undefined): boolean {
  return verify?.status === 'connected';
}

export function mcpStatusLabel(status: string): string {
  if (status === 'connected') return 'Connected';
  if (status === 'needs-auth' || status === 'needs_auth') return 'Sign-in needed';
  if (status === 'pending') return 'Pending';
  if (status === 'not_configured') return 'Not added';
  if (status === 'failed') return 'Failed';
  return humanize(status);
}

/** Whether a sync of the source is running in the history. */
export function syncRunning(syncs: readonly DataSync[], source: string): boolean {
  return syncs.some((s) => s.source === source && s.status === 'running');
}

/** The key dialog's objection to a typed key, or null when it may be saved. */
export function apiKeyProblem(key: string): string | null {
  if (/\s/.test(key)) return "API keys don't contain spaces.";
  if (key.length < 8) return 'That looks too short for an API key.';
  return null;
}

/** "{n} B" under 1024, else KB with one decimal under 10 KB, else whole KB. */
export function formatBytes(n: number | null | undefined): string {
  if (typeof n !== 'number' || !Number.isFinite(n)) return '—';
  if (n < 1024) return `${n} B`;
  const kb = n / 1024;
  return kb < 10 ? `${kb.toFixed(1)} KB` : `${Math.round(kb)} KB`;
}
