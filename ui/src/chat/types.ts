// Chat records as the core sends them.

export interface Attachment {
  id: string;
  name: string;
  path: string;
  mime: string;
  size: number;
  kind: 'image' | 'text' | 'pdf' | 'other';
}

export type ToolStatus = 'running' | 'pending' | 'done' | 'error' | 'denied';

export type MessageBlock =
  | { type: 'text'; text: string }
  | { type: 'thinking'; text: string }
  | { type: 'tool'; id: string; name: string; title: string; input: unknown; status: ToolStatus; output?: string };

export type MessageStatus = 'complete' | 'streaming' | 'stopped' | 'error';
export type MessageSource = 'text' | 'voice';

export interface Usage {
  inputTokens?: number;
  outputTokens?: number;
  durationMs?: number;
  costUsd?: number;
}

export interface ChatMessage {
  id: string;
  role: 'user' | 'assistant';
  createdAt: string;
  blocks: MessageBlock[];
  attachments: Attachment[];
  status: MessageStatus;
  source?: MessageSource;
  error?: string;
  usage?: Usage;
}

export interface ConversationMeta {
  id: string;
  title: string;
  createdAt: string;
  updatedAt: string;
  projectId: string | null;
  pinned: boolean;
  messageCount: number;
  preview: string;
  claudeSessionId: string | null;
  cwd: string;
  model: string | null;
}

export interface Conversation extends ConversationMeta {
  messages: ChatMessage[];
}

export type ChatEvent =
  | { type: 'userMessage'; conversationId: string; message: ChatMessage }
  | { type: 'assistantStart'; conversationId: string; message: ChatMessage }
  | { type: 'textDelta'; conversationId: string; messageId: string; text: string }
  | { type: 'thinkingDelta'; conversationId: string; messageId: string; text: string }
  | { type: 'toolStart'; conversationId: string; messageId: string; block: Extract<MessageBlock, { type: 'tool' }> }
  | { type: 'toolEnd'; conversationId: string; messageId: string; toolId: string; status: ToolStatus; output?: string }
  | { type: 'assistantDone'; conversationId: string; message: ChatMessage }
  | { type: 'error'; conversationId: string; messageId: string | null; error: string }
  | { type: 'notice'; conversationId: string; messageId: string; text: string }
  | { type: 'session'; conversationId: string; sessionId: string; model?: string | null }
  | { type: 'conversationUpdated'; conversation: ConversationMeta };

export interface ClaudeStatus {
  ready: boolean;
  message?: string | null;
  mode: string;
  cli?: { installed: boolean; version?: string | null };
  auth?: { loggedIn: boolean; method?: string | null; subscriptionType?: string | null; account?: string | null };
  usageSource?: string;
  apiKeyStored?: boolean;
  checkedAt?: string;
}
