// Toasts of one window. A toast with the id of one already shown replaces it.
import { create } from 'zustand';

export type ToastTone = 'info' | 'success' | 'error' | 'warning';

export interface ToastAction {
  label: string;
  onClick: () => void;
}

export interface Toast {
  id: string;
  title: string;
  description?: string;
  tone: ToastTone;
  action?: ToastAction;
  /** null keeps the toast until it is dismissed. */
  durationMs: number | null;
}

export interface ToastOptions {
  id?: string;
  description?: string;
  action?: ToastAction;
  durationMs?: number | null;
}

interface ToastState {
  toasts: Toast[];
}

export const useToasts = create<ToastState>()(() => ({ toasts: [] }));

const DEFAULT_DURATION_MS = 5000;
const ERROR_DURATION_MS = 7000;
const timers = new Map<string, ReturnType<typeof setTimeout>>();
let nextId = 1;

function show(tone: ToastTone, title: string, options: ToastOptions = {}): string {
  const id = options.id ?? `toast-${nextId++}`;
  const durationMs =
    options.durationMs !== undefined ? options.durationMs : tone === 'error' ? ERROR_DURATION_MS : DEFAULT_DURATION_MS;
  const entry: Toast = { id, title, tone, description: options.description, action: options.action, durationMs };
  const rest = useToasts.getState().toasts.filter((t) => t.id !== id);
  useToasts.setState({ toasts: [...rest, entry] });
  clearTimeout(timers.get(id));
  timers.delete(id);
  if (durationMs !== null) timers.set(id, setTimeout(() => dismiss(id), durationMs));
  return id;
}

function dismiss(id: string): void {
  clearTimeout(timers.get(id));
  timers.delete(id);
  useToasts.setState({ toasts: useToasts.getState().toasts.filter((t) => t.id !== id) });
}

export const toast = {
  show: (title: string, options?: ToastOptions) => show('info', title, options),
  success: (title: string, options?: ToastOptions) => show('success', title, options),
  warning: (title: string, options?: ToastOptions) => show('warning', title, options),
  error: (title: string, options?: ToastOptions) => show('error', title, options),
  dismiss,
};

/** Test hook. */
export function resetToasts(): void {
  for (const timer of timers.values()) clearTimeout(timer);
  timers.clear();
  useToasts.setState({ toasts: [] });
}
