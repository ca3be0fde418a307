// The queue of tool-permission requests waiting for the owner, fed by the core's events and its pending
// list, and the one answer at a time that is sent back for the request at its head.
import { create } from 'zustand';
import { EVENTS, invoke, isDesktopApp, subscribe, toIpcError } from '../ipc';
import { toast } from '../stores/toasts';
import type { ApprovalDecision, ApprovalRequest, ApprovalRisk } from './types';

interface ApprovalsState {
  queue: ApprovalRequest[];
  /** The decision on its way to the core, or null. */
  sending: ApprovalDecision | null;
  /** `performance.now()` when the request now at the head was first shown. */
  headShownAt: number | null;
}

export const useApprovals = create<ApprovalsState>()(() => ({ queue: [], sending: null, headShownAt: null }));

// Ids that have left the queue. A pending list fetched before an answer or a resolved event can arrive
// after it; re-queueing from it would show a request the core has already let go.
const settled = new Set<string>();

function setQueue(queue: ApprovalRequest[]): void {
  const before = useApprovals.getState().queue[0]?.id;
  const head = queue[0]?.id;
  const patch: Partial<ApprovalsState> = { queue };
  if (head !== before) patch.headShownAt = head === undefined ? null : performance.now();
  useApprovals.setState(patch);
}

function isRequest(value: unknown): value is ApprovalRequest {
  return typeof value === 'object' && value !== null && typeof (value as { id?: unknown }).id === 'string';
}

export function enqueueApproval(request: unknown): void {
  if (!isRequest(request) || settled.has(request.id)) return;
  const { queue } = useApprovals.getState();
  if (queue.some((r) => r.id === request.id)) return;
  setQueue([...queue, request]);
}

/** Takes a request out of the queue without a word, as when the core reports it resolved. */
export function dropApproval(id: string): void {
  settled.add(id);
  const { queue } = useApprovals.getState();
  if (queue.some((r) => r.id === id)) setQueue(queue.filter((r) => r.id !== id));
}

/** Sends the owner's answer for the request at the head; it leaves the queue whatever the core says. */
export async function respondToHead(decision: ApprovalDecision): Promise<void> {
  const { queue, sending } = useApprovals.getState();
  const head = queue[0];
  if (!head || sending !== null) return;
  useApprovals.setState({ sending: decision });
  try {
    await invoke('approval_respond', { id: head.id, decision });
  } catch (failure) {
    const error = toIpcError(failure);
    // not_found: the core already let the request go (answered elsewhere or cancelled).
    if (error.code !== 'not_found') {
      toast.error("Couldn't send your answer", { description: `${error.message} The request may have expired.` });
    }
  } finally {
    useApprovals.setState({ sending: null });
    dropApproval(head.id);
  }
}

/** Follows the core's approval events and, inside the desktop shell, picks up what is already waiting. */
export function followApprovals(): () => void {
  const offRequest = subscribe<unknown>(EVENTS.approvalRequest, enqueueApproval);
  const offResolved = subscribe<{ id?: unknown }>(EVENTS.approvalResolved, (payload) => {
    if (typeof payload?.id === 'string') dropApproval(payload.id);
  });
  if (isDesktopApp()) {
    invoke('approvals_pending')
      .then((list) => {
        if (Array.isArray(list)) list.forEach(enqueueApproval);
      })
      .catch(() => {});
  }
  return () => {
    offRequest();
    offResolved();
  };
}

export function riskOf(request: ApprovalRequest): ApprovalRisk {
  return request.risk === 'low' || request.risk === 'high' ? request.risk : 'medium';
}

/** Test hook. */
export function resetApprovals(): void {
  settled.clear();
  useApprovals.setState({ queue: [], sending: null, headShownAt: null });
}
