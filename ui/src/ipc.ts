// The page side of the bridge to the native core: commands, their one error shape, and events.
// The shell injects `window.__ORVO__` before any script runs; in a plain browser it is absent.
import type { CommandArgList, CommandName, CommandResult } from './commands';

/** The desktop's caret blinking, as the shell read it: one on-and-off cycle, and how long it blinks after input. */
export interface CaretBlink {
  blinks: boolean;
  cycleMs: number;
  timeoutMs: number;
}

export interface OrvoBridge {
  label: string;
  /** The shell keeps WebKit's own caret lit and hands the page the desktop's blinking to do itself. */
  caret?: CaretBlink | null;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

declare global {
  interface Window {
    __ORVO__?: OrvoBridge;
  }
}

export const NO_BACKEND_MESSAGE = 'Orvo backend is not available in this preview.';
const FALLBACK_MESSAGE = 'Something went wrong.';

export class IpcError extends Error {
  readonly code: string;

  constructor(code: string, message: string) {
    super(message);
    this.name = 'IpcError';
    this.code = code;
  }
}

function bridge(): OrvoBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__ORVO__;
}

// Read at call time, not at import: the bridge is present from the first script on in the shell,
// and tests install their fake after the modules have loaded.
export function isDesktopApp(): boolean {
  return bridge() !== undefined;
}

/** The label of the calling window ("main", "quick", "hud"), or null outside the shell. */
export function windowLabel(): string | null {
  return bridge()?.label ?? null;
}

/** The desktop's caret blinking when the shell leaves it to the page, else null. */
export function caretBlink(): CaretBlink | null {
  return bridge()?.caret ?? null;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null;
}

/** Turns any failure value into an `IpcError`: the core's {code, message} record, a plain text, or anything else. */
export function toIpcError(value: unknown): IpcError {
  if (value instanceof IpcError) return value;
  if (isRecord(value) && 'message' in value) {
    const code = typeof value.code === 'string' ? value.code : 'error';
    return new IpcError(code, String(value.message));
  }
  if (typeof value === 'string') return new IpcError('error', value);
  return new IpcError('error', FALLBACK_MESSAGE);
}

export function errorMessage(value: unknown): string {
  if (value instanceof Error) return value.message;
  return toIpcError(value).message;
}

async function call(cmd: string, args: Record<string, unknown> | undefined): Promise<unknown> {
  const core = bridge();
  if (!core) throw new IpcError('no_backend', NO_BACKEND_MESSAGE);
  try {
    return await core.invoke(cmd, args ?? {});
  } catch (failure) {
    throw toIpcError(failure);
  }
}

/** Calls one of the core's commands; the name, its arguments and its answer are those of `Commands`. */
export function invoke<K extends CommandName>(cmd: K, ...args: CommandArgList<K>): Promise<CommandResult<K>> {
  return call(cmd, args[0] as Record<string, unknown> | undefined) as Promise<CommandResult<K>>;
}

/** Calls a shell plugin command ("plugin:window|show"); those are the shell's own, outside the command table. */
export function invokePlugin<T = void>(cmd: `plugin:${string}|${string}`, args?: Record<string, unknown>): Promise<T> {
  return call(cmd, args) as Promise<T>;
}

/**
 * Listens to a core event; the handler gets the payload only. The returned function unsubscribes at once,
 * also while the registration is still on its way (the listener is then removed as soon as it exists).
 */
export function subscribe<T = unknown>(event: string, handler: (payload: T) => void): () => void {
  const core = bridge();
  if (!core) return () => {};
  let unlisten: (() => void) | null = null;
  let cancelled = false;
  const deliver = (payload: unknown) => {
    if (!cancelled) handler(payload as T);
  };
  let registration: Promise<() => void>;
  try {
    registration = core.listen(event, deliver);
  } catch (failure) {
    registration = Promise.reject(failure);
  }
  registration.then(
    (off) => {
      if (cancelled) off();
      else unlisten = off;
    },
    (failure) => {
      console.error(`[ipc] could not subscribe to ${event}:`, failure);
    },
  );
  return () => {
    if (cancelled) return;
    cancelled = true;
    if (unlisten) {
      const off = unlisten;
      unlisten = null;
      off();
    }
  };
}

export const EVENTS = {
  chat: 'chat://event',
  approvalRequest: 'approval://request',
  approvalResolved: 'approval://resolved',
  claudeStatus: 'claude://status',
  settingsChanged: 'settings://changed',
  projectsChanged: 'projects://changed',
  vaultChanged: 'vault://changed',
  vaultVerifying: 'vault://verifying',
  automationsChanged: 'automations://changed',
  automationFired: 'automation://fired',
  automationLog: 'automation://log',
  briefingReady: 'briefing://ready',
  voiceLevel: 'voice://level',
  voiceAutostop: 'voice://autostop',
  downloadProgress: 'download://progress',
  summon: 'app://summon',
  wake: 'voice://wake',
  devicesChanged: 'devices://changed',
  agentStatus: 'agent://status',
  controlActivity: 'control://activity',
} as const;

export const OPEN_CHAT_EVENT = 'app://open-chat';
export const WINDOW_RESIZED_EVENT = 'window://resized';

// Motion tokens shared by every page; the style sheet mirrors the curves as custom properties.
export const EASE = {
  out: [0.23, 1, 0.32, 1],
  inOut: [0.77, 0, 0.175, 1],
  drawer: [0.32, 0.72, 0, 1],
} as const;

export const SPRING = {
  ui: { duration: 0.35, bounce: 0 },
  layout: { duration: 0.5, bounce: 0.08 },
  playful: { duration: 0.6, bounce: 0.25 },
  snappy: { duration: 0.25, bounce: 0 },
} as const;

export const PAGE_TRANSITION = {
  initial: { opacity: 0, y: 6 },
  animate: { opacity: 1, y: 0 },
  exit: { opacity: 0, y: 4 },
  duration: 0.22,
  ease: EASE.out,
} as const;
