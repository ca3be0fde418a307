// Tool-permission requests as the core sends them, and the answers it takes.

export type ApprovalRisk = 'low' | 'medium' | 'high';

export interface ApprovalRequest {
  id: string;
  toolName: string;
  title: string;
  detail: string;
  input: unknown;
  /** Read as "medium" when the core sends a word the UI does not know. */
  risk: ApprovalRisk | string;
  conversationId: string | null;
  createdAt: string;
}

export type ApprovalDecision = 'allow' | 'allowSession' | 'deny';
