// The settings record and the app_info answer as the core sends them: types only, so the command table
// can name them without importing the store or the panels.

export type ThemeSetting = 'dark' | 'light' | 'system';
export type MotionSetting = 'system' | 'full' | 'reduced';

export interface ShortcutBinding {
  id: string;
  name: string;
  keys: string;
  enabled: boolean;
  action: { type: string; [key: string]: unknown };
}

/** An MCP server the owner added; optional keys are left out rather than sent as null. */
export interface McpServerConfig {
  id: string;
  name: string;
  transport: 'stdio' | 'http' | string;
  command?: string;
  args?: string[];
  env?: Record<string, string>;
  url?: string;
  headers?: Record<string, string>;
  enabled: boolean;
}

export interface Settings {
  version: number;
  profile: { name: string };
  appearance: {
    theme: ThemeSetting | string;
    motion: MotionSetting | string;
    avatarScale: number;
    ambientGlow: boolean;
    cursorTracking: boolean;
  };
  startup: {
    animation: 'full' | 'short' | 'off' | string;
    launchAtLogin: boolean;
    startMinimized: boolean;
    closeToTray: boolean;
    greetOnLaunch: boolean;
  };
  personality: { preset: string; customInstructions: string; language: string; useEmoji: boolean };
  claude: { mode: string; model: string; workspaceDir: string };
  voice: {
    enabled: boolean;
    tts: {
      provider: string;
      systemVoice: string | null;
      rate: number;
      pitch: number;
      volume: number;
      elevenVoiceId: string | null;
      elevenModel: string;
      falVoice: string | null;
    };
    stt: { provider: string; whisperModel: string; language: string };
    inputDevice: string | null;
    outputDevice: string | null;
    silenceMs: number;
    speakReplies: string;
    wake: { mode: string; phrase: string; sensitivity: string; chime: boolean };
  };
  permissions: {
    confirmPolicy: string;
    filesRead: boolean;
    filesWrite: boolean;
    shell: boolean;
    web: boolean;
    apps: boolean;
    computerControl: boolean;
    screen: boolean;
    vault: boolean;
    email: boolean;
    allowedDirs: string[];
  };
  notifications: { enabled: boolean; automationResults: boolean; sounds: boolean };
  mcpServers: McpServerConfig[];
  sleepAfterMinutes: number;
  summonShortcut: string | null;
  shortcuts: ShortcutBinding[];
  controlStopShortcut: string | null;
  devices: { agentEnabled: boolean; agentName: string; agentPort: number; allowScreen: boolean; allowControl: boolean };
}

export interface AppInfo {
  version?: string;
  dataDir?: string;
  logDir?: string;
  platform?: string;
  mcpPort?: number | null;
  startHidden?: boolean;
  // This start created the lab's database; the Trading project is added on the next start.
  tradingProjectNextStart?: boolean;
  // A folder of the program's that start-up found it cannot write to, with the sentence telling the owner.
  unwritableFolder?: { folder: string; message: string } | null;
  // The runtime folder refused for the hand-over socket, with the sentence telling the owner.
  runtimeFolder?: { folder: string; message: string } | null;
}
