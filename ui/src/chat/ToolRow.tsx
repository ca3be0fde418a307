// One tool call inside a reply: icon, title, a one-line summary and its state; expanded, its input and output.
import { useState } from 'react';
import { useApprovals } from '../approvals/approvals';
import type { ApprovalRequest } from '../approvals/types';
import { bareToolName, clipToolText, toolDisplayName, toolInputText, toolSummary, type ToolBlock } from './format';

const ICONS: [RegExp, string, string][] = [
  [/^(bash|shell|run|powershell|terminal)/i, '›_', 'terminal'],
  [/(read|write|edit|file|notebook)/i, '▤', 'file'],
  [/(grep|glob|search|find)/i, '⌕', 'search'],
  [/(web|fetch|url|browser)/i, '◍', 'web'],
  [/(screen|click|type|key|mouse|window|app)/i, '▣', 'desktop'],
  [/(todo|task|plan)/i, '☰', 'list'],
];

function iconFor(name: string): { glyph: string; kind: string } {
  const bare = bareToolName(name);
  for (const [pattern, glyph, kind] of ICONS) if (pattern.test(bare)) return { glyph, kind };
  return { glyph: '◆', kind: 'tool' };
}

function ClippedText({ text }: { text: string }) {
  const [all, setAll] = useState(false);
  const clip = clipToolText(text);
  return (
    <>
      <pre className="tool-text">{all ? text : clip.text}</pre>
      {clip.clipped && (
        <button className="link-button" onClick={() => setAll(!all)}>
          {all ? 'Show less' : `Show all (${Math.round(text.length / 1000)}k chars)`}
        </button>
      )}
    </>
  );
}

/** JSON text with the keys of every object sorted, so two equal inputs compare equal. */
function canonical(value: unknown): string {
  return JSON.stringify(value, (_key, v: unknown) =>
    v && typeof v === 'object' && !Array.isArray(v)
      ? Object.fromEntries(Object.entries(v as Record<string, unknown>).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)))
      : v,
  );
}

/**
 * Whether a queued approval request is the one for this tool call. The request names the conversation,
 * the tool and its input but not the tool call's id, so those three must all match.
 */
export function requestIsFor(request: ApprovalRequest, conversationId: string, tool: ToolBlock): boolean {
  return request.conversationId === conversationId && request.toolName === tool.name && canonical(request.input) === canonical(tool.input);
}

// While a call waits for the owner or after it was refused, its running title ("Running a command")
// would tell what is not happening; the row says what is.
const HELD: Partial<Record<ToolBlock['status'], { text: string; tone: string }>> = {
  pending: { text: 'Waiting for approval', tone: 'warning' },
  denied: { text: 'Denied', tone: 'danger' },
};

function StatusMark({ status }: { status: ToolBlock['status'] }) {
  switch (status) {
    case 'running':
      return <span className="spinner small" aria-label="Running" />;
    case 'pending':
    case 'denied':
      return null;
    case 'done':
      return (
        <span className="tool-status tone-text-success" aria-label="Done">
          ✓
        </span>
      );
    case 'error':
      return <span className="tool-status tone-text-danger">Failed</span>;
  }
}

/** `conversationId` is given while the reply streams: a running call with a queued approval request is waiting. */
export function ToolRow({ tool, conversationId = null }: { tool: ToolBlock; conversationId?: string | null }) {
  const [open, setOpen] = useState(false);
  const asked = useApprovals(
    (s) => tool.status === 'running' && conversationId !== null && s.queue.some((r) => requestIsFor(r, conversationId, tool)),
  );
  const status = asked ? 'pending' : tool.status;
  const held = HELD[status];
  const title = tool.title || tool.name;
  // With the title replaced, the tool's name tells what waits when its input has nothing telling.
  const summary = toolSummary(tool.input, title) || (held ? toolDisplayName(tool.name) : '');
  const icon = iconFor(tool.name);
  const finished = status !== 'running' && status !== 'pending';
  return (
    <div className={`tool-row status-${status}`} data-tool-id={tool.id}>
      <button className="tool-head" aria-expanded={open} onClick={() => setOpen(!open)}>
        <span className={`tool-icon icon-${icon.kind}`} aria-hidden>
          {icon.glyph}
        </span>
        {held ? (
          <span className={`tool-title tone-text-${held.tone}`}>{held.text}</span>
        ) : (
          <span className="tool-title">{title}</span>
        )}
        {summary && <span className="tool-summary">{summary}</span>}
        <StatusMark status={status} />
      </button>
      {open && (
        <div className="tool-detail">
          <div className="tool-label">Input</div>
          <ClippedText text={toolInputText(tool.input)} />
          <div className="tool-label">Output</div>
          {tool.output ? <ClippedText text={tool.output} /> : finished ? <div className="tool-none">No output.</div> : null}
        </div>
      )}
    </div>
  );
}
