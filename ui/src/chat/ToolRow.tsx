// One tool call inside a reply: icon, title, a one-line summary and its state; expanded, its input and output.
import { useState } from 'react';
import { bareToolName, clipToolText, toolInputText, toolSummary, type ToolBlock } from './format';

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

function StatusMark({ status }: { status: ToolBlock['status'] }) {
  switch (status) {
    case 'running':
      return <span className="spinner small" aria-label="Running" />;
    case 'pending':
      return <span className="tool-status tone-text-warning">Waiting for approval</span>;
    case 'done':
      return (
        <span className="tool-status tone-text-success" aria-label="Done">
          ✓
        </span>
      );
    case 'error':
      return <span className="tool-status tone-text-danger">Failed</span>;
    case 'denied':
      return <span className="tool-status tone-text-danger">Denied</span>;
  }
}

export function ToolRow({ tool }: { tool: ToolBlock }) {
  const [open, setOpen] = useState(false);
  const title = tool.title || tool.name;
  const summary = toolSummary(tool.input, title);
  const icon = iconFor(tool.name);
  const finished = tool.status !== 'running' && tool.status !== 'pending';
  return (
    <div className={`tool-row status-${tool.status}`} data-tool-id={tool.id}>
      <button className="tool-head" aria-expanded={open} onClick={() => setOpen(!open)}>
        <span className={`tool-icon icon-${icon.kind}`} aria-hidden>
          {icon.glyph}
        </span>
        <span className="tool-title">{title}</span>
        {summary && <span className="tool-summary">{summary}</span>}
        <StatusMark status={tool.status} />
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
