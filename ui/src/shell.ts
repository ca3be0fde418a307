// Thin wrappers of the shell's built-in operations on the calling window and of its dialog, opener
// and clipboard plug-ins. Outside the shell they fail like every other call (`no_backend`).
import type { MouseEvent } from 'react';
import { invokePlugin, IpcError, isDesktopApp, subscribe, WINDOW_RESIZED_EVENT } from './ipc';

export const windowOps = {
  show: () => invokePlugin<void>('plugin:window|show'),
  setFocus: () => invokePlugin<void>('plugin:window|set_focus'),
  hide: () => invokePlugin<void>('plugin:window|hide'),
  close: () => invokePlugin<void>('plugin:window|close'),
  minimize: () => invokePlugin<void>('plugin:window|minimize'),
  unminimize: () => invokePlugin<void>('plugin:window|unminimize'),
  toggleMaximize: () => invokePlugin<void>('plugin:window|toggle_maximize'),
  isMaximized: () => invokePlugin<boolean>('plugin:window|is_maximized'),
  isFullscreen: () => invokePlugin<boolean>('plugin:window|is_fullscreen'),
  /** Full screen through the window manager: the window covers its monitor, above panels and docks. */
  setFullscreen: (fullscreen: boolean) => invokePlugin<void>('plugin:window|set_fullscreen', { fullscreen }),
  /**
   * The scheme of what the shell draws natively for the page (an open drop-down list is a GTK popup); null gives
   * back the desktop's own.
   */
  setTheme: (value: 'dark' | 'light' | null) => invokePlugin<void>('plugin:window|set_theme', { value }),
  startDragging: () => invokePlugin<void>('plugin:window|start_dragging'),
  /** Un-minimises, shows and focuses the window; each step is tried even when the one before failed. */
  bringToFront: (): Promise<void> =>
    windowOps
      .unminimize()
      .catch(() => {})
      .then(() => windowOps.show())
      .catch(() => {})
      .then(() => windowOps.setFocus())
      .catch(() => {}),
  onResized: (handler: (size: { width: number; height: number }) => void) =>
    subscribe<{ width: number; height: number }>(WINDOW_RESIZED_EVENT, handler),
};

/** Starts a window drag from an empty area (not from a control inside it). */
export function dragWindow(event: MouseEvent): void {
  if (event.button !== 0 || !isDesktopApp()) return;
  if ((event.target as HTMLElement).closest('button, a, input, textarea')) return;
  windowOps.startDragging().catch(() => {});
}

export interface DialogFilter {
  name: string;
  /** Extensions without the dot, matched in any letter case. */
  extensions: string[];
}

export interface OpenDialogOptions {
  directory: boolean;
  multiple: boolean;
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export function openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  const args: Record<string, unknown> = { directory: options.directory, multiple: options.multiple };
  if (options.title !== undefined) args.title = options.title;
  if (options.defaultPath) args.defaultPath = options.defaultPath;
  if (options.filters?.length) args.filters = options.filters;
  return invokePlugin<string | string[] | null>('plugin:dialog|open', args);
}

export function openUrl(url: string): Promise<void> {
  return invokePlugin<void>('plugin:opener|open_url', { url });
}

/** The clipboard's text: through the shell's clipboard plug-in, or the browser's clipboard outside the app. */
export function readClipboardText(): Promise<string> {
  if (!isDesktopApp() && typeof navigator !== 'undefined' && navigator.clipboard) return navigator.clipboard.readText();
  return invokePlugin<string>('plugin:clipboard-manager|read_text');
}

export function writeClipboardText(text: string): Promise<void> {
  return invokePlugin<void>('plugin:clipboard-manager|write_text', { text });
}

/** Asks for one folder; resolves to its path, or null when the owner cancels. */
export async function pickFolder(title?: string, startFolder?: string | null): Promise<string | null> {
  if (!isDesktopApp()) throw new IpcError('no_backend', 'Folder picking needs the Orvo desktop app.');
  const chosen = await openDialog({
    directory: true,
    multiple: false,
    title: title || 'Choose a folder',
    defaultPath: startFolder ?? undefined,
  });
  if (Array.isArray(chosen)) return chosen[0] ?? null;
  return typeof chosen === 'string' && chosen !== '' ? chosen : null;
}
