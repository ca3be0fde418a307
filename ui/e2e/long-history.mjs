// A long history for the browser test and benchmark of opening a conversation: many conversations in
// the sidebar, and one of them with thousands of messages of mixed length (paragraphs, lists, code).
const DAY_MS = 86_400_000;
const BASE = Date.parse('2026-03-11T09:00:00.000Z');

function meta(index, messageCount) {
  const at = new Date(BASE - index * (DAY_MS / 4)).toISOString();
  return {
    id: `c${index}`,
    title: index === 0 ? 'The long one' : `Conversation ${index}`,
    createdAt: at,
    updatedAt: at,
    projectId: null,
    pinned: index % 97 === 5,
    messageCount,
    preview: `Preview of conversation ${index}`,
    claudeSessionId: null,
    cwd: '/home/ada/Orvo',
    model: 'claude-sonnet-4-5',
  };
}

function reply(i) {
  const paragraphs = [`Reply ${i}: here is what I found about item ${i}.`];
  if (i % 3 === 0) paragraphs.push(`- first point of ${i}\n- second point\n- third point`);
  if (i % 5 === 0) paragraphs.push('```ts\nconst total = items.reduce((sum, item) => sum + item.value, 0);\n```');
  if (i % 2 === 0) paragraphs.push('A longer paragraph that wraps over more than one line in the thread, so that rows are of different heights and the list has to measure them as they come into view.');
  return paragraphs.join('\n\n');
}

/** `messages` messages, alternating the owner's and Orvo's, the first "Message 0" and the last "Message {n-1}". */
export function longMessages(messages) {
  return Array.from({ length: messages }, (_, i) => {
    const createdAt = new Date(BASE - (messages - i) * 60_000).toISOString();
    return i % 2 === 0
      ? { id: `m${i}`, role: 'user', createdAt, blocks: [{ type: 'text', text: `Message ${i}` }], attachments: [], status: 'complete', source: 'text' }
      : { id: `m${i}`, role: 'assistant', createdAt, blocks: [{ type: 'text', text: `Message ${i}\n\n${reply(i)}` }], attachments: [], status: 'complete', usage: { inputTokens: 1200, outputTokens: 300 } };
  });
}

/** The fake core's script: `conversations` in the list, the first ("The long one") of `messages` messages. */
export function longHistoryScript(claudeStatus, conversations = 1000, messages = 5000) {
  const list = Array.from({ length: conversations }, (_, i) => meta(i, i === 0 ? messages : 2));
  return {
    label: 'main',
    commands: {
      app_info: { value: { version: '0.3.0', platform: 'linux', startHidden: false, mcpPort: null } },
      settings_get: { value: { startup: { animation: 'off' } } },
      claude_status: { value: claudeStatus },
      projects_list: { value: [] },
      conversations_list: { value: list },
      conversation_get: { value: { ...list[0], messages: longMessages(messages) } },
    },
  };
}
