// The entry module of every window: picks the view from the page address, loads its chunk and renders it.
import '@fontsource-variable/inter';
import './styles/index.css';
import { StrictMode, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { followPageVisibility } from './app/pageHidden';
import { followTabCycle } from './app/tabCycle';
import { followChatEvents } from './chat/store';
import { followClaudeConnection } from './claude/connection';
import { followClaudeStatus } from './claude/claudeStatus';
import { followSettingsChanges } from './stores/settings';
import { caretBlink, invoke, isDesktopApp } from './ipc';
import { followCaretBlink } from './lib/caret';
import { holdPressesBehindKeys } from './lib/keyOrder';

function transparentBackground(): void {
  document.documentElement.style.background = 'transparent';
  document.body.style.background = 'transparent';
}

function render(node: ReactNode): void {
  createRoot(document.getElementById('root')!).render(<StrictMode>{node}</StrictMode>);
}

const view = new URLSearchParams(window.location.search).get('view');
followPageVisibility();
holdPressesBehindKeys();
const caret = caretBlink();
if (caret) followCaretBlink(caret);

if (view === 'hud') {
  document.documentElement.setAttribute('data-theme', 'dark');
  document.documentElement.setAttribute('data-view', 'hud');
  transparentBackground();
  void import('./views/ControlHud').then(({ ControlHud }) => render(<ControlHud />));
} else {
  followTabCycle();
  // The chat and the Claude status follow the core from before any screen mounts.
  followChatEvents();
  followClaudeStatus();
  followClaudeConnection();
  followSettingsChanges();
  if (view === 'quick') {
    document.documentElement.setAttribute('data-view', 'quick');
    transparentBackground();
    void import('./views/QuickChat').then(({ QuickChat }) => render(<QuickChat />));
  } else {
    // Asked while the application's chunk loads: the window is shown on its answer, once the first screen is in.
    const startInfo = isDesktopApp() ? invoke('app_info') : undefined;
    startInfo?.catch(() => {});
    void import('./app/App').then(({ App }) => render(<App startInfo={startInfo} />));
  }
}
