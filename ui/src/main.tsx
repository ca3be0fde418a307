// The entry module of every window: picks the view from the page address and renders it.
import '@fontsource-variable/inter';
import './styles/index.css';
import { StrictMode, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './app/App';
import { followChatEvents } from './chat/store';
import { followClaudeConnection } from './claude/connection';
import { followClaudeStatus } from './claude/claudeStatus';
import { followSettingsChanges } from './stores/settings';
import { ControlHud } from './views/ControlHud';
import { QuickChat } from './views/QuickChat';

function transparentBackground(): void {
  document.documentElement.style.background = 'transparent';
  document.body.style.background = 'transparent';
}

function render(node: ReactNode): void {
  createRoot(document.getElementById('root')!).render(<StrictMode>{node}</StrictMode>);
}

const view = new URLSearchParams(window.location.search).get('view');

if (view === 'hud') {
  document.documentElement.setAttribute('data-theme', 'dark');
  document.documentElement.setAttribute('data-view', 'hud');
  transparentBackground();
  render(<ControlHud />);
} else {
  // The chat and the Claude status follow the core from before any screen mounts.
  followChatEvents();
  followClaudeStatus();
  followClaudeConnection();
  followSettingsChanges();
  if (view === 'quick') {
    document.documentElement.setAttribute('data-view', 'quick');
    transparentBackground();
    render(<QuickChat />);
  } else {
    render(<App />);
  }
}
