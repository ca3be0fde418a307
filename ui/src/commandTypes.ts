// The page's records that the core's command table names as its commands' arguments and answers; the
// generated command map (generated/commands.ts) takes them from here. Only modules of types come in here,
// so the map imports nothing that calls the core.
import type { Attachment, MessageSource } from './chat/types';

export type { ApprovalDecision, ApprovalRequest } from './approvals/types';
export type { Automation, AutomationLogEntry, AutomationRun, Briefing } from './automations/types';
export type { AccountAnswer, CloudAccount, PriceList } from './cloud/credits';
export type { Attachment, ClaudeStatus, Conversation, ConversationMeta } from './chat/types';
export type { AgentStatus, DeviceTestAnswer, DiscoveredDevice, PairedDevice, ScreenshotAnswer } from './devices/types';
export type {
  AgentInfo,
  DataSync,
  EventQuery,
  IndicatorStatus,
  LabDataStatus,
  LabEvent,
  LabSession,
  LabSettings,
  LabSettingsPatch,
  LabSnapshot,
  LabTask,
  McpVerifyResult,
  Mission,
  RuntimeStatus,
  SessionDetail,
  SessionStartInput,
  StrategySummary,
  SyncSource,
  TaskQuery,
} from './lab/types';
export type { Backtest, BacktestDetail, BacktestResults, StrategyDetail, TradeChart } from './lab/backtestTypes';
export type { AgentDetail, Experiment, ExperimentDetail, Hypothesis, HypothesisDetail, KbEntry } from './lab/researchTypes';
export type { Project, ProjectCreateInput } from './projects/projectModel';
export type { AppInfo, Settings } from './settings/types';
export type { AccessLogEntry, Revealed, VaultEntry, VaultEntryInput, VaultStatus } from './vault/vaultModel';
export type { ElevenVoice, SpeechStatus, SystemVoice, WakeStatus } from './voice/types';

export interface ChatSendInput {
  conversationId: string;
  text: string;
  attachments: Attachment[];
  source: MessageSource;
  model: string | null;
}

export interface InstalledApp {
  name: string;
  path: string;
}

/** What computer control is doing; `at` is when the record was made and orders records. */
export interface ControlActivity {
  active: boolean;
  device: string | null;
  action: string;
  at: string;
}
