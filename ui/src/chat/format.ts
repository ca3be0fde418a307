// Texts the chat screens derive from records: sizes, model names, usage lines, tool labels, message
// times, pasted file names and the pieces a streaming reply and a finished reply are laid out in.
import { clockTime } from '../lib/format';
import type { ChatMessage, MessageBlock, Usage } from './types';

export function formatBytes(bytes: number): string {
  const n = Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  if (n < 1024) return `${Math.round(n)} B`;
  if (n < 1_048_576) return `${Math.round(n / 1024)} KB`;
  if (n < 1_073_741_824) return `${(n / 1_048_576).toFixed(n < 10_485_760 ? 1 : 0)} MB`;
  return `${(n / 1_073_741_824).toFixed(1)} GB`;
}

function capitalise(word: string): string {
  return word ? word[0].toUpperCase() + word.slice(1) : '';
}

const FAMILY_MODEL = /^claude-([a-z]+)-(\d+)(?:-(\d{1,2}))?(?:-\d{8})?(\[1m\])?$/i;
const WORD_MODEL = /^([a-z]+)(\[1m\])?$/i;

/** A model id as the owner reads it: "claude-sonnet-4-5[1m]" is "Sonnet 4.5 1M"; empty and "default" give "". */
export function modelLabel(model: string | null | undefined): string {
  const id = (model ?? '').trim();
  if (!id || id.toLowerCase() === 'default') return '';
  const family = FAMILY_MODEL.exec(id);
  if (family) {
    const version = family[3] !== undefined ? `${family[2]}.${family[3]}` : family[2];
    return `${capitalise(family[1].toLowerCase())} ${version}${family[4] ? ' 1M' : ''}`;
  }
  const word = WORD_MODEL.exec(id);
  if (word) {
    const lower = word[1].toLowerCase();
    const name = lower === 'opusplan' ? 'Opus Plan' : capitalise(lower);
    return `${name}${word[2] ? ' 1M' : ''}`;
  }
  return id;
}

const numberFormat = () => new Intl.NumberFormat();

/**
 * "1,200 in · 340 out · 4.2 s · $0.0123 est."; the cost only when the connection bills per token and the
 * reply used tokens (a reply stopped before any arrived reports a cost that nothing was billed for).
 */
export function usageLine(usage: Usage | undefined, usageSource: string | undefined): string {
  if (!usage) return '';
  const parts: string[] = [];
  const nf = numberFormat();
  const counted = typeof usage.inputTokens === 'number' || typeof usage.outputTokens === 'number';
  // A reply stopped before any answer counted nothing: "0 in · 0 out" would only look like a fault.
  const noTokens = counted && (usage.inputTokens ?? 0) + (usage.outputTokens ?? 0) === 0;
  if (!noTokens && typeof usage.inputTokens === 'number') parts.push(`${nf.format(usage.inputTokens)} in`);
  if (!noTokens && typeof usage.outputTokens === 'number') parts.push(`${nf.format(usage.outputTokens)} out`);
  if (typeof usage.durationMs === 'number' && Number.isFinite(usage.durationMs)) {
    const seconds = usage.durationMs / 1000;
    const digits = seconds < 10 ? 1 : 0;
    parts.push(`${new Intl.NumberFormat(undefined, { minimumFractionDigits: digits, maximumFractionDigits: digits }).format(seconds)} s`);
  }
  if (usageSource === 'api' && !noTokens && typeof usage.costUsd === 'number' && Number.isFinite(usage.costUsd)) {
    const digits = usage.costUsd < 0.01 ? 4 : 2;
    parts.push(`$${new Intl.NumberFormat(undefined, { minimumFractionDigits: digits, maximumFractionDigits: digits }).format(usage.costUsd)} est.`);
  }
  return parts.join(' · ');
}

const MCP_PREFIX = /^mcp__(.+?)__/;

/** Orvo's built-in tool server keeps its older name, which Claude Code's tool names carry. */
const BUILT_IN_SERVER = 'mivor';

/** "mcp__desktop__take_screenshot" reads "desktop · take screenshot"; Orvo's own tools go by their name alone. */
export function toolDisplayName(toolName: string): string {
  const mcp = MCP_PREFIX.exec(toolName);
  const tool = mcp ? toolName.slice(mcp[0].length) : toolName;
  const shown = !mcp ? toolName : mcp[1] === BUILT_IN_SERVER ? tool : `${mcp[1]} · ${tool}`;
  return shown.replace(/_/g, ' ');
}

/** The tool's own name without its server prefix, which picks the row's icon. */
export function bareToolName(toolName: string): string {
  const mcp = MCP_PREFIX.exec(toolName);
  return mcp ? toolName.slice(mcp[0].length) : toolName;
}

const SUMMARY_FIELDS = ['command', 'file_path', 'path', 'url', 'query', 'pattern', 'app', 'name', 'target', 'text', 'description'];

/** The one line beside a tool's title: its most telling input field, unless the title already says it. */
export function toolSummary(input: unknown, title: string): string {
  if (typeof input !== 'object' || input === null || Array.isArray(input)) return '';
  const record = input as Record<string, unknown>;
  for (const field of SUMMARY_FIELDS) {
    const value = record[field];
    if (typeof value !== 'string' || value.trim() === '') continue;
    const line = value.trim().split(/\r?\n/)[0].trim();
    return title.includes(line) ? '' : line;
  }
  return '';
}

function isPlain(value: unknown): boolean {
  return value === null || ['string', 'number', 'boolean'].includes(typeof value);
}

/** A tool's input for its expanded row: "key: value" lines for a flat record, indented JSON otherwise. */
export function toolInputText(input: unknown): string {
  if (typeof input === 'object' && input !== null && !Array.isArray(input)) {
    const entries = Object.entries(input as Record<string, unknown>);
    if (entries.length > 0 && entries.every(([, v]) => isPlain(v))) {
      return entries
        .map(([key, value]) => {
          const text = String(value);
          if (!/\r?\n/.test(text)) return `${key}: ${text}`;
          return `${key}:\n${text.split(/\r?\n/).map((line) => `  ${line}`).join('\n')}`;
        })
        .join('\n');
    }
  }
  if (typeof input === 'string') return input;
  return JSON.stringify(input, null, 2) ?? '';
}

export const TOOL_TEXT_LIMIT = 12_000;

/** The first 12,000 characters and "…", or the text as it is. */
export function clipToolText(text: string): { text: string; clipped: boolean } {
  if (text.length <= TOOL_TEXT_LIMIT) return { text, clipped: false };
  return { text: `${text.slice(0, TOOL_TEXT_LIMIT)}…`, clipped: true };
}

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

/** "14:05" today, "Yesterday 14:05", else "3 Mar 2026, 14:05", the time written as the locale writes it
 * ("1:05 PM" in American English, "09:05" in British English). */
export function messageTime(value: string, now: Date = new Date(), locale?: string): string {
  const date = new Date(value);
  if (!Number.isFinite(date.getTime())) return '';
  const time = clockTime(date, locale);
  if (sameDay(date, now)) return time;
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (sameDay(date, yesterday)) return `Yesterday ${time}`;
  const day = date.toLocaleDateString(locale, { day: 'numeric', month: 'short', year: 'numeric' });
  return `${day}, ${time}`;
}

const GENERIC_IMAGE_NAME = /^image\.(png|jpe?g|gif|webp|bmp)$/i;

/** The name a pasted file is kept under; screenshots arrive as "image.png" and get a dated name. */
export function pastedFileName(name: string, mime: string, now: Date = new Date()): string {
  if (name && !GENERIC_IMAGE_NAME.test(name)) return name;
  const two = (n: number) => String(n).padStart(2, '0');
  const stamp =
    `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())} ` +
    `${two(now.getHours())}.${two(now.getMinutes())}.${two(now.getSeconds())}`;
  const subtype = (mime.split('/')[1] ?? '').toLowerCase();
  let extension = subtype === 'jpeg' ? 'jpg' : subtype.replace(/[^a-z0-9]/g, '');
  if (!extension) extension = 'png';
  return `Pasted image ${stamp}.${extension}`;
}

const FENCE = /^\s{0,3}(```|~~~)/;
const CONTINUES = /^(\s|[-*+]\s|\d+[.)]\s)/;

/**
 * Splits a growing reply into paragraphs that can be rendered one by one: at blank lines, but never
 * inside a fenced code block, nor before an indented line or a list item (those continue the block).
 */
export function streamingParagraphs(text: string): string[] {
  const lines = text.split('\n');
  const parts: string[] = [];
  let current: string[] = [];
  let inFence = false;
  let blankPending = false;
  for (const line of lines) {
    if (!inFence && line.trim() === '') {
      blankPending = true;
      current.push(line);
      continue;
    }
    if (blankPending && !inFence && !CONTINUES.test(line) && current.some((l) => l.trim() !== '')) {
      parts.push(current.join('\n'));
      current = [];
    }
    blankPending = false;
    if (FENCE.test(line)) inFence = !inFence;
    current.push(line);
  }
  if (current.length > 0) parts.push(current.join('\n'));
  return parts;
}

export type ToolBlock = Extract<MessageBlock, { type: 'tool' }>;

export type MessageItem =
  | { kind: 'tools'; tools: ToolBlock[]; index: number }
  | { kind: 'thinking'; text: string; index: number }
  | { kind: 'text'; text: string; index: number };

/** The blocks of a reply as shown: consecutive tool blocks form one group. */
export function messageItems(blocks: MessageBlock[]): MessageItem[] {
  const items: MessageItem[] = [];
  blocks.forEach((block, index) => {
    if (block.type === 'tool') {
      const last = items[items.length - 1];
      if (last && last.kind === 'tools') last.tools.push(block);
      else items.push({ kind: 'tools', tools: [block], index });
    } else if (block.type === 'thinking') items.push({ kind: 'thinking', text: block.text, index });
    else items.push({ kind: 'text', text: block.text, index });
  });
  return items;
}

/**
 * For a finished reply whose answer text comes after tools or thinking: the items folded away as
 * steps, their count (each tool one, every other item one) and the items shown after the fold.
 */
export function foldSteps(message: ChatMessage): { steps: MessageItem[]; count: number; rest: MessageItem[] } {
  const items = messageItems(message.blocks);
  if (message.status !== 'complete') return { steps: [], count: 0, rest: items };
  let lastText = -1;
  items.forEach((item, i) => {
    if (item.kind === 'text') lastText = i;
  });
  if (lastText <= 0) return { steps: [], count: 0, rest: items };
  const steps = items.slice(0, lastText);
  const count = steps.reduce((n, item) => n + (item.kind === 'tools' ? item.tools.length : 1), 0);
  return { steps, count, rest: items.slice(lastText) };
}

export function textOf(message: ChatMessage): string {
  return message.blocks
    .filter((b): b is Extract<MessageBlock, { type: 'text' }> => b.type === 'text')
    .map((b) => b.text)
    .join('\n\n');
}
