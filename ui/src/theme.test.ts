import { afterEach, expect, it, vi } from 'vitest';
import { deepMerge, DEFAULT_SETTINGS } from './stores/settings';
import { installFakeCore } from './testing/fakeCore';
import { applyTheme, prefersReducedMotion, resolvedTheme } from './theme';

function systemPrefers(dark: boolean, reduced: boolean) {
  vi.stubGlobal('matchMedia', (query: string) => ({
    matches: query.includes('dark') ? dark : query.includes('reduced-motion') ? reduced : false,
    addEventListener() {},
    removeEventListener() {},
  }));
}
afterEach(() => vi.unstubAllGlobals());

const appearance = (theme: string, motion: string) => deepMerge(DEFAULT_SETTINGS, { appearance: { theme, motion } });

it.each([
  ['dark', 'system', false, false, 'dark', false],
  ['light', 'system', true, true, 'light', true],
  ['system', 'full', true, true, 'dark', false],
  ['system', 'reduced', false, false, 'light', true],
])('theme %s, motion %s, system dark %s, system reduced %s', (theme, motion, dark, reduced, resolved, reduce) => {
  systemPrefers(dark, reduced);
  const settings = appearance(theme, motion);
  expect(resolvedTheme(settings)).toBe(resolved);
  expect(prefersReducedMotion(settings)).toBe(reduce);
  applyTheme(settings);
  expect(document.documentElement.getAttribute('data-theme')).toBe(resolved);
  expect(document.documentElement.getAttribute('data-motion')).toBe(reduce ? 'reduce' : 'full');
});

it('declares the resolved scheme to the web view, on the root and in the colour-scheme meta', () => {
  systemPrefers(false, false);
  const meta = document.createElement('meta');
  meta.name = 'color-scheme';
  meta.content = 'dark light';
  document.head.append(meta);
  try {
    applyTheme(appearance('dark', 'system'));
    expect(document.documentElement.style.colorScheme).toBe('dark');
    expect(meta.content).toBe('dark');
    applyTheme(appearance('system', 'system'));
    expect(document.documentElement.style.colorScheme).toBe('light');
    expect(meta.content).toBe('light');
  } finally {
    meta.remove();
  }
});

it('tells the shell the scheme chosen, once a change, and to keep the desktop\'s own while the theme follows the system', () => {
  systemPrefers(false, false);
  const core = installFakeCore();
  try {
    for (const theme of ['dark', 'dark', 'light', 'system', 'system', 'dark']) applyTheme(appearance(theme, 'system'));
    expect(core.callsOf('plugin:window|set_theme').map((c) => c.args)).toEqual([{ value: 'dark' }, { value: 'light' }, { value: null }, { value: 'dark' }]);
  } finally {
    core.uninstall();
  }
});
