// A stand-in for the chat engine inside the fake core: `chat_send` (and `chat_retry`, which repeats the last
// turn) answers at once and the scripted reply then streams as `chat://event` events, as the engine sends
// them; `chat_stop` ends a running reply with a stopped message. Plain data only, so a browser test can hand it over as its script.
import type { ChatEvent, ChatMessage, ConversationMeta, MessageBlock, ToolStatus } from '../types';

export type FakeChatStep =
  | { text: string; delayMs?: number }
  | { thinking: string; delayMs?: number }
  | { tool: { id: string; name: string; title: string; input: unknown }; delayMs?: number }
  | { toolEnd: { id: string; status: ToolStatus; output?: string }; delayMs?: number };

export interface FakeChatReply {
  steps: FakeChatStep[];
  /** Keeps the reply streaming after its steps until it is stopped. */
  hang?: boolean;
  /** The pause between the last step and the finished message. */
  endDelayMs?: number;
}

export interface FakeChatScript {
  /** One reply per send, in turn (the last one repeats). */
  replies: FakeChatReply[];
}

interface Host {
  reply(cmd: string, handler: (args: Record<string, unknown>) => unknown): void;
  emit(event: string, payload?: unknown): void;
  hasReply(cmd: string): boolean;
}

interface Running {
  message: ChatMessage;
  timers: ReturnType<typeof setTimeout>[];
  done: boolean;
}

const STAMP = () => new Date().toISOString();

export function installFakeChat(host: Host, script: FakeChatScript): void {
  let counter = 0;
  let sent = 0;
  const running = new Map<string, Running>();
  const emit = (event: ChatEvent) => host.emit('chat://event', event);

  const finish = (conversationId: string, run: Running, status: ChatMessage['status']) => {
    if (run.done) return;
    run.done = true;
    for (const t of run.timers) clearTimeout(t);
    running.delete(conversationId);
    run.message = { ...run.message, status };
    emit({ type: 'assistantDone', conversationId, message: run.message });
  };

  const apply = (conversationId: string, run: Running, step: FakeChatStep) => {
    const id = run.message.id;
    const blocks: MessageBlock[] = [...run.message.blocks];
    if ('text' in step || 'thinking' in step) {
      const kind = 'text' in step ? 'text' : 'thinking';
      const text = 'text' in step ? step.text : step.thinking;
      const last = blocks[blocks.length - 1];
      if (last && last.type === kind) blocks[blocks.length - 1] = { ...last, text: last.text + text };
      else blocks.push({ type: kind, text });
      emit({ type: kind === 'text' ? 'textDelta' : 'thinkingDelta', conversationId, messageId: id, text });
    } else if ('tool' in step) {
      const block = { type: 'tool' as const, ...step.tool, status: 'running' as const };
      blocks.push(block);
      emit({ type: 'toolStart', conversationId, messageId: id, block });
    } else {
      const index = blocks.findIndex((b) => b.type === 'tool' && b.id === step.toolEnd.id);
      if (index >= 0) {
        const tool = blocks[index] as Extract<MessageBlock, { type: 'tool' }>;
        blocks[index] = { ...tool, status: step.toolEnd.status, ...(step.toolEnd.output !== undefined ? { output: step.toolEnd.output } : {}) };
      }
      emit({ type: 'toolEnd', conversationId, messageId: id, toolId: step.toolEnd.id, status: step.toolEnd.status, output: step.toolEnd.output });
    }
    run.message = { ...run.message, blocks };
  };

  const lastTurns = new Map<string, { userMessageId: string | null; assistantMessageId: string }>();
  const play = (conversationId: string, run: Running, reply: FakeChatReply, before: ChatEvent[]) => {
    running.set(conversationId, run);
    let at = 0;
    const later = (delayMs: number, work: () => void) => {
      at += delayMs;
      run.timers.push(setTimeout(() => !run.done && work(), at));
    };
    later(0, () => {
      for (const event of before) emit(event);
      emit({ type: 'assistantStart', conversationId, message: run.message });
    });
    for (const step of reply.steps) later(step.delayMs ?? 30, () => apply(conversationId, run, step));
    if (!reply.hang) later(reply.endDelayMs ?? 30, () => finish(conversationId, run, 'complete'));
  };

  if (!host.hasReply('conversation_create')) {
    host.reply('conversation_create', (args) => {
      const now = STAMP();
      const meta: ConversationMeta = {
        id: `conv-${++counter}`,
        title: 'New conversation',
        createdAt: now,
        updatedAt: now,
        projectId: (args.projectId as string | null) ?? null,
        pinned: false,
        messageCount: 0,
        preview: '',
        claudeSessionId: null,
        cwd: '/home/owner/Orvo',
        model: null,
      };
      emit({ type: 'conversationUpdated', conversation: meta });
      return meta;
    });
  }

  host.reply('chat_send', (args) => {
    const input = args.input as { conversationId: string; text: string; attachments: ChatMessage['attachments']; source: 'text' | 'voice' };
    const conversationId = input.conversationId;
    if (running.has(conversationId)) throw { code: 'busy', message: 'Orvo is still replying in this conversation.' };
    const reply = script.replies[Math.min(sent++, script.replies.length - 1)] ?? { steps: [] };
    const n = ++counter;
    const user: ChatMessage = {
      id: `user-${n}`,
      role: 'user',
      createdAt: STAMP(),
      blocks: input.text ? [{ type: 'text', text: input.text }] : [],
      attachments: input.attachments ?? [],
      status: 'complete',
      source: input.source,
    };
    const run: Running = {
      message: { id: `reply-${n}`, role: 'assistant', createdAt: STAMP(), blocks: [], attachments: [], status: 'streaming', source: input.source },
      timers: [],
      done: false,
    };
    lastTurns.set(conversationId, { userMessageId: user.id, assistantMessageId: run.message.id });
    play(conversationId, run, reply, [{ type: 'userMessage', conversationId, message: user }]);
    return { userMessageId: user.id, assistantMessageId: run.message.id };
  });

  // The last turn once more: its answer starts over under its own id, no user message is added.
  host.reply('chat_retry', (args) => {
    const conversationId = args.conversationId as string;
    if (running.has(conversationId)) throw { code: 'busy', message: 'Orvo is still replying in this conversation.' };
    const reply = script.replies[Math.min(sent++, script.replies.length - 1)] ?? { steps: [] };
    const last = lastTurns.get(conversationId) ?? { userMessageId: null, assistantMessageId: `reply-${++counter}` };
    const run: Running = {
      message: { id: last.assistantMessageId, role: 'assistant', createdAt: STAMP(), blocks: [], attachments: [], status: 'streaming' },
      timers: [],
      done: false,
    };
    play(conversationId, run, reply, []);
    return last;
  });

  host.reply('chat_stop', (args) => {
    const conversationId = args.conversationId as string;
    const run = running.get(conversationId);
    if (run) setTimeout(() => finish(conversationId, run, 'stopped'), 20);
    return null;
  });
}
