// Theme and motion attributes of the document, derived from the settings and the system preferences.
import { isDesktopApp } from './ipc';
import { windowOps } from './shell';
import type { Settings } from './stores/settings';

function mediaMatches(query: string): boolean {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function' && window.matchMedia(query).matches;
}

export function systemPrefersDark(): boolean {
  return mediaMatches('(prefers-color-scheme: dark)');
}

export function systemPrefersReducedMotion(): boolean {
  return mediaMatches('(prefers-reduced-motion: reduce)');
}

export function resolvedTheme(settings: Settings): 'dark' | 'light' {
  const theme = settings.appearance.theme;
  if (theme === 'dark' || theme === 'light') return theme;
  if (theme === 'system') return systemPrefersDark() ? 'dark' : 'light';
  return 'dark';
}

export function prefersReducedMotion(settings: Settings): boolean {
  const motion = settings.appearance.motion;
  if (motion === 'system') return systemPrefersReducedMotion();
  return motion === 'reduced';
}

export function applyTheme(settings: Settings, root: HTMLElement = document.documentElement): void {
  const theme = resolvedTheme(settings);
  root.setAttribute('data-theme', theme);
  root.setAttribute('data-motion', prefersReducedMotion(settings) ? 'reduce' : 'full');
  // The web view draws native controls (open drop-down lists, check boxes, scroll bars) in the scheme the page
  // declares; one that offers both gets the system's, which is light on a fresh desktop.
  root.style.colorScheme = theme;
  const meta = root.ownerDocument.querySelector<HTMLMetaElement>('meta[name="color-scheme"]');
  if (meta) meta.content = theme;
  // An open drop-down list is drawn by the shell's toolkit, which the page's scheme does not reach: the shell is
  // told the scheme chosen, or to keep the desktop's own when the theme follows the system (so that the system's
  // preference the page reads stays the desktop's).
  const shellTheme = settings.appearance.theme === 'system' ? null : theme;
  if (isDesktopApp() && shellTheme !== toldShell) {
    toldShell = shellTheme;
    void windowOps.setTheme(shellTheme).catch(() => {});
  }
}

// The scheme last asked of the shell by this window; undefined before the first.
let toldShell: 'dark' | 'light' | null | undefined;

/** Calls `onChange` whenever the system's dark-mode or reduced-motion preference changes. */
export function watchSystemPreferences(onChange: () => void): () => void {
  if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return () => {};
  const queries = ['(prefers-color-scheme: dark)', '(prefers-reduced-motion: reduce)'].map((q) => window.matchMedia(q));
  for (const q of queries) q.addEventListener('change', onChange);
  return () => {
    for (const q of queries) q.removeEventListener('change', onChange);
  };
}
