// A stand-in for the core's approvals inside the fake core: a list of waiting requests that
// `approvals_pending` returns and `approval_respond` takes from, announcing `approval://resolved` after
// the answer as the core's approval task does. Unknown ids fail with not_found.
import type { installFakeChat } from '../../chat/testing/fakeChat';
import type { ApprovalRequest } from '../types';

// The same hooks into the fake core as the fake chat gets.
type Host = Parameters<typeof installFakeChat>[0];

export interface FakeApprovals {
  /** A new request: it waits and is pushed as `approval://request`. */
  request(request: ApprovalRequest): void;
  /** The core lets a request go without an answer (cancelled): it is pushed as `approval://resolved`. */
  resolve(id: string): void;
  waiting(): ApprovalRequest[];
}

export function installFakeApprovals(host: Host, initial: ApprovalRequest[] = []): FakeApprovals {
  const waiting = initial.map((r) => ({ ...r }));
  const take = (id: unknown): boolean => {
    const at = waiting.findIndex((r) => r.id === id);
    if (at < 0) return false;
    waiting.splice(at, 1);
    return true;
  };

  if (!host.hasReply('approvals_pending')) {
    host.reply('approvals_pending', () => [...waiting].sort((a, b) => (a.createdAt < b.createdAt ? -1 : a.createdAt > b.createdAt ? 1 : 0)));
  }
  if (!host.hasReply('approval_respond')) {
    host.reply('approval_respond', (args) => {
      if (!take(args.id)) throw { code: 'not_found', message: 'This approval request is no longer pending.' };
      queueMicrotask(() => host.emit('approval://resolved', { id: args.id }));
      return null;
    });
  }

  return {
    request(request) {
      waiting.push({ ...request });
      host.emit('approval://request', request);
    },
    resolve(id) {
      take(id);
      host.emit('approval://resolved', { id });
    },
    waiting: () => [...waiting],
  };
}
