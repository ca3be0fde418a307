// Bringing files into a composer: picked or dropped files by path (one import call), pasted files by
// their bytes (one call each), with a pending entry per file while it is on its way. Also the one
// window-wide drop subscription, handed to the most recently mounted drop target only.
import { errorMessage, invoke, isDesktopApp, subscribe } from '../ipc';
import { uuidv4 } from '../lib/uuid';
import { openDialog } from '../shell';
import { useComposer } from './composer';
import { toast } from '../stores/toasts';
import type { Attachment } from './types';
import { pastedFileName } from './format';

/** Pasting goes through memory as base64; larger files should be dragged in or attached by path. */
export const PASTE_LIMIT_BYTES = 26_214_400;

function lastSegment(path: string): string {
  return path.split(/[/\\]/).pop() || path;
}

function needsApp(): boolean {
  if (isDesktopApp()) return false;
  toast.error('Attachments need the Orvo app', { description: "The backend isn't available in this preview." });
  return true;
}

export async function importPaths(key: string, paths: string[]): Promise<void> {
  if (paths.length === 0 || needsApp()) return;
  const composer = useComposer.getState();
  const pending = paths.map((path) => ({ id: `pending-${uuidv4()}`, name: lastSegment(path) }));
  composer.addPending(key, pending);
  try {
    const added = await invoke('attachments_import', { paths });
    useComposer.getState().addAttachments(key, Array.isArray(added) ? added : []);
  } catch (failure) {
    const title = paths.length > 1 ? "Couldn't attach those files" : `Couldn't attach ${pending[0].name}`;
    toast.error(title, { description: errorMessage(failure) });
  } finally {
    useComposer.getState().removePending(key, pending.map((p) => p.id));
  }
}

export async function pickAndImport(key: string): Promise<void> {
  if (needsApp()) return;
  let chosen: string | string[] | null;
  try {
    chosen = await openDialog({ directory: false, multiple: true, title: 'Attach files' });
  } catch (failure) {
    toast.error("Couldn't open the file picker", { description: errorMessage(failure) });
    return;
  }
  const paths = Array.isArray(chosen) ? chosen : chosen ? [chosen] : [];
  await importPaths(key, paths);
}

function readBase64(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result ?? '');
      const comma = url.indexOf(',');
      resolve(comma >= 0 ? url.slice(comma + 1) : '');
    };
    reader.onerror = () => reject(reader.error ?? new Error('The file could not be read.'));
    reader.readAsDataURL(file);
  });
}

/** Imports pasted files in parallel; files above the paste limit are refused with one toast. */
export async function importPasted(key: string, files: File[], now: () => Date = () => new Date()): Promise<void> {
  if (files.length === 0 || needsApp()) return;
  const tooLarge = files.filter((f) => f.size > PASTE_LIMIT_BYTES);
  if (tooLarge.length > 0) {
    const title =
      tooLarge.length > 1 ? 'Some files are too large to paste' : `${tooLarge[0].name || 'That file'} is too large to paste`;
    toast.error(title, { description: 'Pasting supports up to 25 MB per file. Drag it in or use Attach instead.' });
  }
  const accepted = files.filter((f) => f.size <= PASTE_LIMIT_BYTES);
  await Promise.all(
    accepted.map(async (file) => {
      const name = pastedFileName(file.name, file.type, now());
      const entry = { id: `pending-${uuidv4()}`, name };
      useComposer.getState().addPending(key, [entry]);
      try {
        const dataBase64 = await readBase64(file);
        const added = await invoke('attachment_import_bytes', {
          name,
          mime: file.type || 'application/octet-stream',
          dataBase64,
        });
        useComposer.getState().addAttachments(key, [added]);
      } catch (failure) {
        toast.error(`Couldn't attach ${name}`, { description: errorMessage(failure) });
      } finally {
        useComposer.getState().removePending(key, [entry.id]);
      }
    }),
  );
}

/** The address under which the shell serves a local file to the page. */
export function localFileUrl(path: string): string {
  const normal = path.replace(/\\/g, '/');
  const absolute = normal.startsWith('/') ? normal : `/${normal}`;
  return `asset://localhost${absolute.split('/').map(encodeURIComponent).join('/')}`;
}

export function openAttachment(attachment: Attachment): void {
  invoke('system_open', { target: attachment.path }).catch((failure: unknown) =>
    toast.error(`Couldn't open ${attachment.name}`, { description: errorMessage(failure) }),
  );
}

// ---- drop targets ----

/** What the shell reports while files are dragged over the window. */
export interface DragDropEvent {
  type: 'enter' | 'over' | 'drop' | 'leave';
  paths?: string[];
}

export const DRAG_DROP_EVENT = 'window://drag-drop';

export interface DropTarget {
  onEnter: (count: number) => void;
  onLeave: () => void;
  onDrop: (paths: string[]) => void;
}

const targets: DropTarget[] = [];
let subscribed = false;

function deliver(event: DragDropEvent): void {
  const target = targets[targets.length - 1];
  if (!target) return;
  const paths = Array.isArray(event.paths) ? event.paths : [];
  if (event.type === 'enter' && paths.length > 0) target.onEnter(paths.length);
  else if (event.type === 'leave') target.onLeave();
  else if (event.type === 'drop') {
    target.onLeave();
    if (paths.length > 0) target.onDrop(paths);
  }
}

/** Registers a screen that takes dropped files; returns its removal. The newest one gets the drops. */
export function registerDropTarget(target: DropTarget): () => void {
  targets.push(target);
  if (!subscribed && isDesktopApp()) {
    try {
      subscribe<DragDropEvent>(DRAG_DROP_EVENT, deliver);
      subscribed = true;
    } catch {
      // The next drop target to mount tries again.
    }
  }
  return () => {
    const index = targets.lastIndexOf(target);
    if (index >= 0) targets.splice(index, 1);
    target.onLeave();
  };
}

/** Test hook. */
export function resetDropTargets(): void {
  targets.length = 0;
  subscribed = false;
}
