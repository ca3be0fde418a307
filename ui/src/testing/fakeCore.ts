// A scriptable stand-in for the native core: installs `window.__ORVO__`, answers commands from a script
// (values, failures, delays, answers held back until the test releases them) and pushes events on demand.
import { installFakeApprovals, type FakeApprovals } from '../approvals/testing/fakeApprovals';
import { installFakeChat, type FakeChatScript } from '../chat/testing/fakeChat';
import type { OrvoBridge } from '../ipc';
import type { ApprovalRequest } from '../approvals/types';

export type ReplyHandler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export type Reply =
  | { value: unknown; delayMs?: number }
  | { error: unknown; delayMs?: number }
  | { pending: true }
  /** Answers with one of the call's own arguments, as a store that saves and returns a record does. */
  | { echoArg: string; delayMs?: number }
  | ReplyHandler;

export interface FakeCoreScript {
  label?: string;
  /** One reply for every call, or a list used in turn (the last one repeats). */
  commands?: Record<string, Reply | Reply[]>;
  /** Scripted chat replies: `chat_send` then streams them as chat events (see chat/testing/fakeChat). */
  chat?: FakeChatScript;
  /** Approval requests already waiting (see approvals/testing/fakeApprovals). */
  approvals?: ApprovalRequest[];
}

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export interface Deferred {
  cmd: string;
  args: Record<string, unknown> | null;
  resolve: (value?: unknown) => void;
  reject: (failure: unknown) => void;
  /** Resolves when the command has been called and is waiting on this deferred. */
  called: Promise<Record<string, unknown>>;
}

interface PendingAnswer extends Deferred {
  take(args: Record<string, unknown>): Promise<unknown>;
}

export interface FakeCore {
  readonly calls: Call[];
  callsOf(cmd: string): Call[];
  reply(cmd: string, reply: Reply | Reply[]): void;
  defer(cmd: string): Deferred;
  emit(event: string, payload?: unknown): void;
  listenerCount(event: string): number;
  uninstall(): void;
  /** Pushes approval requests and cancellations; answers the approval commands unless the script does. */
  approvals: FakeApprovals;
}

function later<T>(delayMs: number | undefined, work: () => T): Promise<T> {
  if (!delayMs) return Promise.resolve().then(work);
  return new Promise((resolve, reject) => {
    setTimeout(() => {
      try {
        resolve(work());
      } catch (failure) {
        reject(failure);
      }
    }, delayMs);
  });
}

// Built-in shell operations answer like an idle desktop window unless a script says otherwise, and so
// does the ready signal every main window sends once it shows.
const SHELL_DEFAULTS: Record<string, unknown> = {
  'plugin:window|is_maximized': false,
  app_ready: null,
};

export function installFakeCore(script: FakeCoreScript = {}, target: Window = window): FakeCore {
  const replies = new Map<string, Reply[]>();
  const served = new Map<string, number>();
  const deferred = new Map<string, PendingAnswer[]>();
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const calls: Call[] = [];

  const setReply = (cmd: string, reply: Reply | Reply[]) => {
    replies.set(cmd, Array.isArray(reply) ? reply : [reply]);
    served.set(cmd, 0);
  };
  for (const [cmd, reply] of Object.entries(script.commands ?? {})) setReply(cmd, reply);

  const answer = (cmd: string, args: Record<string, unknown>): Promise<unknown> => {
    const waiting = deferred.get(cmd);
    if (waiting && waiting.length > 0) return waiting.shift()!.take(args);
    const list = replies.get(cmd);
    if (!list) {
      if (cmd in SHELL_DEFAULTS) return Promise.resolve(SHELL_DEFAULTS[cmd]);
      if (cmd.startsWith('plugin:')) return Promise.resolve(null);
      return Promise.reject(`Command ${cmd} not found`);
    }
    const index = served.get(cmd) ?? 0;
    served.set(cmd, index + 1);
    const reply = list[Math.min(index, list.length - 1)];
    if (typeof reply === 'function') return Promise.resolve().then(() => reply(args));
    if ('pending' in reply) return new Promise(() => {});
    if ('echoArg' in reply) return later(reply.delayMs, () => structuredCloneSafe(args[reply.echoArg]));
    if ('error' in reply) {
      return later(reply.delayMs, () => {
        throw reply.error;
      });
    }
    return later(reply.delayMs, () => structuredCloneSafe(reply.value));
  };

  const bridge: OrvoBridge = {
    label: script.label ?? 'main',
    invoke(cmd, args) {
      const record = args ?? {};
      calls.push({ cmd, args: record });
      return answer(cmd, record);
    },
    listen(event, handler) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handler);
      calls.push({ cmd: 'plugin:event|listen', args: { event } });
      return Promise.resolve(() => {
        listeners.get(event)?.delete(handler);
      });
    },
  };

  const previous = target.__ORVO__;
  target.__ORVO__ = bridge;

  const fake: FakeCore = {
    calls,
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd),
    reply: setReply,
    defer(cmd) {
      let markCalled!: (args: Record<string, unknown>) => void;
      const called = new Promise<Record<string, unknown>>((resolve) => (markCalled = resolve));
      let settle!: { resolve: (value: unknown) => void; reject: (failure: unknown) => void };
      const result = new Promise<unknown>((resolve, reject) => (settle = { resolve, reject }));
      // A failure released before the call is picked up by the caller later, not reported as unhandled.
      result.catch(() => {});
      const entry: PendingAnswer = {
        cmd,
        args: null,
        called,
        resolve: (value) => settle.resolve(value),
        reject: (failure) => settle.reject(failure),
        take(args) {
          entry.args = args;
          markCalled(args);
          return result;
        },
      };
      const list = deferred.get(cmd) ?? [];
      list.push(entry);
      deferred.set(cmd, list);
      return entry;
    },
    emit(event, payload) {
      for (const handler of [...(listeners.get(event) ?? [])]) handler(payload);
    },
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
    approvals: installFakeApprovals(
      { reply: setReply, emit: (event, payload) => fake.emit(event, payload), hasReply: (cmd) => replies.has(cmd) },
      script.approvals,
    ),
    uninstall() {
      if (target.__ORVO__ === bridge) target.__ORVO__ = previous;
      listeners.clear();
    },
  };
  if (script.chat) installFakeChat({ reply: setReply, emit: fake.emit, hasReply: (cmd) => replies.has(cmd) }, script.chat);
  return fake;
}

/**
 * The Claude connection's commands over one status record, which mode, key, sign-in and sign-out change. A
 * sign-in completes at the next fresh status check, as if the owner finished it in the meantime.
 */
export function fakeClaudeCommands(initial: Record<string, unknown> = {}): Record<string, ReplyHandler> {
  const status: Record<string, any> = {
    cli: { installed: true, path: '/usr/bin/claude', version: '2.1.348' },
    auth: { loggedIn: false, method: 'none', subscriptionType: null, account: null },
    apiKeyStored: false, mode: 'none', usageSource: 'none', ready: false, message: null,
    checkedAt: '2026-01-02T03:04:05.678Z', ...initial,
  };
  let signingIn = false;
  const derive = () => {
    const subscription = status.auth.loggedIn && status.auth.method === 'subscription';
    const ready = status.cli.installed && ((status.mode === 'subscription' && subscription) || (status.mode === 'apiKey' && status.apiKeyStored) || status.mode === 'credits');
    const words: Record<string, string> = { subscription: 'subscription', apiKey: 'api', credits: 'credits' };
    Object.assign(status, { ready, usageSource: ready ? words[status.mode] : 'none' });
    return structuredCloneSafe(status);
  };
  return {
    claude_status: (args) => {
      if (args.refresh && signingIn) {
        signingIn = false;
        status.auth = { loggedIn: true, method: 'subscription', subscriptionType: 'max', account: 'me@example.com' };
      }
      return derive();
    },
    claude_install: () => ((status.cli = { ...status.cli, installed: true }), derive()),
    claude_set_mode: (args) => ((status.mode = args.mode), derive()),
    claude_save_api_key: () => ((status.apiKeyStored = true), derive()),
    claude_remove_api_key: () => ((status.apiKeyStored = false), status.mode === 'apiKey' && (status.mode = 'none'), derive()),
    claude_login: () => ((signingIn = true), null),
    claude_logout: () => ((status.auth = { loggedIn: false, method: 'none', subscriptionType: null, account: null }), derive()),
  };
}

function structuredCloneSafe<T>(value: T): T {
  // Each answer is a fresh record, as it would be after crossing the bridge.
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);
}
