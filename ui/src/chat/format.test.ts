import { describe, expect, it } from 'vitest';
import type { ChatMessage, MessageBlock } from './types';
import {
  clipToolText,
  foldSteps,
  formatBytes,
  messageTime,
  modelLabel,
  pastedFileName,
  streamingParagraphs,
  toolDisplayName,
  toolInputText,
  toolSummary,
  usageLine,
} from './format';

describe('labels derived from records', () => {
  it.each([
    ['claude-sonnet-4-5', 'Sonnet 4.5'],
    ['claude-opus-4-1-20250805', 'Opus 4.1'],
    ['claude-opus-4-20250514', 'Opus 4'],
    ['claude-sonnet-4-5[1m]', 'Sonnet 4.5 1M'],
    ['opus', 'Opus'],
    ['sonnet[1m]', 'Sonnet 1M'],
    ['opusplan', 'Opus Plan'],
    ['default', ''],
    ['', ''],
    [null, ''],
    ['gpt-like/model:v2', 'gpt-like/model:v2'],
  ])('modelLabel(%j) is %j', (id, label) => {
    expect(modelLabel(id)).toBe(label);
  });

  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1_048_575, '1024 KB'],
    [1_048_576, '1.0 MB'],
    [10_485_759, '10.0 MB'],
    [10_485_760, '10 MB'],
    [1_073_741_824, '1.0 GB'],
  ])('formatBytes(%d) is %j', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });

  it('writes usage with the cost only for a per-token connection, and the precision by size', () => {
    const usage = { inputTokens: 1200, outputTokens: 34, durationMs: 4230, costUsd: 0.00456 };
    expect(usageLine(usage, 'subscription')).toBe('1,200 in · 34 out · 4.2 s');
    expect(usageLine(usage, 'api')).toBe('1,200 in · 34 out · 4.2 s · $0.0046 est.');
    expect(usageLine({ durationMs: 12_600, costUsd: 0.125 }, 'api')).toBe('13 s · $0.13 est.');
    expect(usageLine(undefined, 'api')).toBe('');
    // A reply stopped before any token arrived: nothing was counted or billed, so neither is shown.
    expect(usageLine({ inputTokens: 0, outputTokens: 0, durationMs: 5_300, costUsd: 0.0006 }, 'api')).toBe('5.3 s');
    expect(usageLine({ inputTokens: 0, durationMs: 5_300, costUsd: 0.0006 }, 'api')).toBe('5.3 s');
    expect(usageLine({ inputTokens: 0, outputTokens: 0 }, 'subscription')).toBe('');
    expect(usageLine({ inputTokens: 0, outputTokens: 3, costUsd: 0.0006 }, 'api')).toBe('0 in · 3 out · $0.0006 est.');
  });

  it('names tools without their server prefix and underscores', () => {
    expect(toolDisplayName('mcp__desktop__take_screenshot')).toBe('desktop · take screenshot');
    expect(toolDisplayName('mcp__claude_ai_mail__send')).toBe('claude ai mail · send');
    expect(toolDisplayName('Bash')).toBe('Bash');
    expect(toolDisplayName('mcp__mivor__email_recent')).toBe('email recent');
  });

  it('summarises a tool by its first telling field, first line only, unless the title says it', () => {
    expect(toolSummary({ description: 'x', command: 'ls -la\nrm -rf /tmp/x' }, 'Run a command')).toBe('ls -la');
    expect(toolSummary({ command: '  ', path: '/home/a.txt' }, 'Read')).toBe('/home/a.txt');
    expect(toolSummary({ file_path: 'notes.md' }, 'Edit notes.md')).toBe('');
    expect(toolSummary(['a'], 'x')).toBe('');
  });

  it('lays a flat input out as lines and anything nested as indented JSON', () => {
    expect(toolInputText({ path: '/a', lines: 3, body: 'one\ntwo' })).toBe('path: /a\nlines: 3\nbody:\n  one\n  two');
    expect(toolInputText({ nested: { a: 1 } })).toBe('{\n  "nested": {\n    "a": 1\n  }\n}');
    const long = 'x'.repeat(12_001);
    expect(clipToolText(long)).toEqual({ text: `${'x'.repeat(12_000)}…`, clipped: true });
    expect(clipToolText('short')).toEqual({ text: 'short', clipped: false });
  });
});

describe('message times', () => {
  const now = new Date(2026, 2, 11, 18, 0);
  const at = (day: number, hour: number, minute: number) => new Date(2026, 2, day, hour, minute).toISOString();
  it.each([
    ['en-US', at(11, 13, 3), '1:03 PM'],
    ['en-US', at(11, 12, 54), '12:54 PM'],
    ['en-US', at(10, 9, 5), 'Yesterday 9:05 AM'],
    ['en-US', at(2, 0, 7), 'Mar 2, 2026, 12:07 AM'],
    ['en-GB', at(11, 13, 3), '13:03'],
    ['en-GB', at(11, 9, 5), '09:05'],
    ['en-GB', at(10, 9, 5), 'Yesterday 09:05'],
    ['cs-CZ', at(11, 9, 5), '9:05'],
  ])('in %s, %s reads %j', (locale, value, shown) => {
    expect(messageTime(value, now, locale).replace(/\u202f/g, ' ')).toBe(shown);
  });
});

describe('pasted file names', () => {
  const at = new Date(2026, 2, 4, 7, 8, 9);
  it.each([
    ['image.png', 'image/png', 'Pasted image 2026-03-04 07.08.09.png'],
    ['IMAGE.JPEG', 'image/jpeg', 'Pasted image 2026-03-04 07.08.09.jpg'],
    ['', 'image/svg+xml', 'Pasted image 2026-03-04 07.08.09.svgxml'],
    ['', '', 'Pasted image 2026-03-04 07.08.09.png'],
    ['holiday.png', 'image/png', 'holiday.png'],
    ['image.tiff', 'image/tiff', 'image.tiff'],
  ])('%j (%s) is kept as %j', (name, mime, kept) => {
    expect(pastedFileName(name, mime, at)).toBe(kept);
  });
});

describe('laying out a reply', () => {
  it('splits streaming text at blank lines, but not inside code, before indented lines or list items', () => {
    const text = ['Intro line.', '', '```', 'a', '', 'b', '```', '', '- one', '', '- two', '', '    indented', '', 'Last'].join('\n');
    expect(streamingParagraphs(text)).toEqual([
      'Intro line.\n',
      '```\na\n\nb\n```\n\n- one\n\n- two\n\n    indented\n',
      'Last',
    ]);
    expect(streamingParagraphs(text).join('\n')).toBe(text);
  });

  const tool = (id: string): MessageBlock => ({ type: 'tool', id, name: 'Bash', title: 'Run', input: {}, status: 'done' });
  const reply = (blocks: MessageBlock[], status: ChatMessage['status'] = 'complete'): ChatMessage => ({
    id: 'm',
    role: 'assistant',
    createdAt: '',
    blocks,
    attachments: [],
    status,
  });

  it('folds everything before the last text of a finished reply into counted steps', () => {
    const blocks: MessageBlock[] = [
      { type: 'thinking', text: 'hm' },
      tool('a'),
      tool('b'),
      { type: 'text', text: 'Looking.' },
      tool('c'),
      { type: 'text', text: 'Done.' },
    ];
    const folded = foldSteps(reply(blocks));
    expect(folded.count).toBe(5);
    expect(folded.rest).toEqual([{ kind: 'text', text: 'Done.', index: 5 }]);
    expect(folded.steps.map((s) => s.kind)).toEqual(['thinking', 'tools', 'text', 'tools']);

    expect(foldSteps(reply(blocks, 'streaming')).count).toBe(0);
    expect(foldSteps(reply([{ type: 'text', text: 'Only' }, tool('x')])).steps).toEqual([]);
  });
});
