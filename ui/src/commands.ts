// The core's commands by name, with what each takes and answers. Its keys are exactly the names of
// the core's command table (a test holds them to it); `invoke` accepts only these names.
import type { ApprovalDecision } from './approvals/types';
import type { Automation, AutomationLogEntry, AutomationRun, Briefing } from './automations/types';
import type { AccountAnswer, AutoTopup, CloudAccount, PriceList } from './cloud/credits';
import type { Attachment, ClaudeStatus, Conversation, ConversationMeta, MessageSource } from './chat/types';
import type { AgentStatus, DeviceTestAnswer, DiscoveredDevice, PairedDevice, ScreenshotAnswer } from './devices/types';
import type {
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
import type { Backtest, BacktestDetail, BacktestResults, StrategyDetail, TradeChart } from './lab/backtestTypes';
import type { AgentDetail, Experiment, ExperimentDetail, Hypothesis, HypothesisDetail, KbEntry } from './lab/researchTypes';
import type { Project } from './projects/projectModel';
import type { AppInfo, Settings } from './settings/types';
import type { AccessLogEntry, Revealed, VaultEntry, VaultEntryInput, VaultStatus } from './vault/vaultModel';
import type { WakeStatus } from './voice/types';

/** Arguments of a command the UI does not call yet: a record, checked by the core. */
type Args = Record<string, unknown>;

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

export interface Commands {
  app_info: { args: void; result: AppInfo };
  app_quit: { args: Args | void; result: unknown };
  open_data_dir: { args: void; result: void };
  window_close_requested: { args: void; result: void };
  settings_get: { args: void; result: Partial<Settings> };
  settings_set: { args: { settings: Settings }; result: Partial<Settings> };
  vault_status: { args: void; result: VaultStatus };
  vault_list: { args: void; result: VaultEntry[] };
  vault_create: { args: Args; result: VaultEntry };
  vault_update: { args: Args; result: VaultEntry };
  vault_delete: { args: { id: string }; result: void };
  vault_reveal: { args: Args; result: Revealed };
  vault_copy: { args: Args; result: void };
  vault_access_log: { args: Args | void; result: AccessLogEntry[] };
  vault_reset: { args: Args | void; result: unknown };
  claude_status: { args: Args | void; result: ClaudeStatus };
  claude_install: { args: Args | void; result: ClaudeStatus };
  claude_login: { args: Args | void; result: unknown };
  claude_logout: { args: Args | void; result: ClaudeStatus };
  claude_set_mode: { args: Args; result: ClaudeStatus };
  claude_save_api_key: { args: Args; result: ClaudeStatus };
  claude_remove_api_key: { args: Args | void; result: ClaudeStatus };
  conversations_list: { args: void; result: ConversationMeta[] };
  conversation_get: { args: { id: string }; result: Conversation };
  conversation_create: { args: { projectId: string | null; title: string | null }; result: ConversationMeta };
  conversation_update: { args: { id: string; title: string | null; pinned: boolean | null }; result: ConversationMeta };
  conversation_delete: { args: { id: string }; result: void };
  attachments_import: { args: Args; result: Attachment[] };
  attachment_import_bytes: { args: Args; result: Attachment };
  projects_list: { args: void; result: Project[] };
  project_get: { args: { id: string }; result: Project };
  project_create: { args: Args; result: Project };
  project_update: { args: Args; result: Project };
  project_delete: { args: { id: string }; result: void };
  chat_send: { args: { input: ChatSendInput }; result: { userMessageId: string; assistantMessageId: string } };
  chat_retry: { args: { conversationId: string }; result: { userMessageId: string; assistantMessageId: string } };
  chat_stop: { args: { conversationId: string }; result: void };
  approvals_pending: { args: void; result: unknown };
  approval_respond: { args: { id: string; decision: ApprovalDecision }; result: void };
  system_open: { args: { target: string | null | undefined }; result: void };
  system_open_app: { args: { name: string }; result: string };
  system_list_apps: { args: { query: string | null }; result: InstalledApp[] };
  quick_expand: { args: { conversationId: string | null }; result: void };
  quick_take_pending: { args: void; result: string | null };
  shortcuts_record_start: { args: void; result: void };
  shortcuts_record_stop: { args: void; result: void };
  control_status: { args: void; result: ControlActivity };
  control_stop: { args: void; result: void };
  audio_input_devices: { args: void; result: { name: string; isDefault: boolean }[] };
  voice_capture_start: {
    args: { device?: string | null; silenceMs?: number | null; maxMs?: number | null } | void;
    result: null;
  };
  voice_capture_stop: { args: void; result: { path: string; durationMs: number; peak: number } };
  voice_capture_cancel: { args: void; result: null };
  stt_transcribe: { args: { path: string }; result: string };
  whisper_status: { args: Args | void; result: unknown };
  whisper_install: { args: Args | void; result: unknown };
  tts_fal: { args: { text: string; voice: string | null }; result: unknown };
  tts_eleven: { args: { text: string; voiceId: string | null; model: string | null }; result: unknown };
  tts_system: { args: { text: string; voiceId: string | null; rate: number }; result: unknown };
  tts_system_voices: { args: Args | void; result: unknown };
  eleven_voices: { args: Args | void; result: unknown };
  wake_status: { args: void; result: WakeStatus };
  wake_set_suspended: { args: { suspended: boolean }; result: WakeStatus };
  intro_ticks_play: { args: void; result: null };
  automations_list: { args: void; result: Automation[] };
  automation_create: { args: { automation: Automation }; result: Automation };
  automation_update: { args: { automation: Automation }; result: Automation };
  automation_delete: { args: { id: string }; result: null };
  automation_set_enabled: { args: { id: string; enabled: boolean }; result: Automation };
  automation_run_now: { args: { id: string }; result: AutomationRun };
  automation_logs: { args: { limit: number }; result: AutomationLogEntry[] };
  automation_templates: { args: void; result: Automation[] };
  briefings_list: { args: void; result: Briefing[] };
  briefing_dismiss: { args: { id: string }; result: null };
  alarm_dismiss: { args: { automationId: string }; result: null };
  email_test: { args: { vaultEntryId: string | null; input?: VaultEntryInput }; result: { ok: boolean; message: string; unread: number | null } };
  app_ready: { args: void; result: null };
  devices_list: { args: void; result: PairedDevice[] };
  devices_discover: { args: void; result: DiscoveredDevice[] };
  device_pair: { args: { address: string; code: string }; result: PairedDevice };
  device_rename: { args: { id: string; name: string }; result: PairedDevice };
  device_remove: { args: { id: string }; result: null };
  device_test: { args: { id: string }; result: DeviceTestAnswer };
  device_screenshot: { args: { id: string; monitor: number | null }; result: ScreenshotAnswer };
  agent_status: { args: void; result: AgentStatus };
  agent_open_pairing: { args: void; result: AgentStatus };
  agent_close_pairing: { args: void; result: AgentStatus };
  agent_forget_controller: { args: { name: string }; result: AgentStatus };
  cloud_account: { args: void; result: AccountAnswer };
  cloud_prices: { args: void; result: PriceList };
  cloud_checkout: { args: { amountUsd: number }; result: { account?: CloudAccount; provider?: string } };
  cloud_set_auto_topup: { args: AutoTopup; result: { account?: CloudAccount } };
  app_update_check: { args: void; result: { version: string; notes: string | null } | null };
  app_update_install: { args: void; result: void };
  lab_snapshot: { args: void; result: LabSnapshot };
  lab_agents: { args: void; result: AgentInfo[] };
  lab_agent_detail: { args: { agentId: string }; result: AgentDetail };
  lab_missions: { args: void; result: Mission[] };
  lab_sessions: { args: { limit: number }; result: LabSession[] };
  lab_session: { args: { id: string }; result: SessionDetail };
  lab_session_start: { args: { input: SessionStartInput }; result: LabSession };
  lab_session_pause: { args: { id: string }; result: LabSession };
  lab_session_resume: { args: { id: string }; result: LabSession };
  lab_session_stop: { args: { id: string }; result: LabSession };
  lab_events: { args: { query: EventQuery }; result: LabEvent[] };
  lab_tasks: { args: { query: TaskQuery }; result: LabTask[] };
  lab_hypotheses: { args: { query: { limit: number } }; result: Hypothesis[] };
  lab_hypothesis: { args: { id: string }; result: HypothesisDetail };
  lab_kb: { args: { query: { limit: number } }; result: KbEntry[] };
  lab_experiments: { args: { query: { limit: number } }; result: Experiment[] };
  lab_experiment: { args: { id: string }; result: ExperimentDetail };
  lab_strategies: { args: void; result: StrategySummary[] };
  lab_strategy: { args: { id: string }; result: StrategyDetail };
  lab_backtests: { args: { query: { limit: number; strategyId?: string; verdict?: string } }; result: Backtest[] };
  lab_backtest: { args: { id: string }; result: BacktestDetail };
  lab_backtest_results: { args: { id: string }; result: BacktestResults };
  lab_trade_chart: { args: { backtestId: string; tradeId: string }; result: TradeChart };
  lab_data_status: { args: void; result: LabDataStatus };
  lab_data_sync: { args: { input: { source: SyncSource } }; result: DataSync };
  lab_data_syncs: { args: { limit: number }; result: DataSync[] };
  lab_set_api_key: { args: { service: 'massive' | 'fred'; key: string }; result: LabDataStatus };
  lab_remove_api_key: { args: { service: 'massive' | 'fred' }; result: LabDataStatus };
  lab_settings_update: { args: { patch: LabSettingsPatch }; result: LabSettings };
  lab_runtime_status: { args: void; result: RuntimeStatus };
  lab_runtime_setup: { args: void; result: RuntimeStatus };
  lab_massive_mcp_verify: { args: void; result: McpVerifyResult };
  lab_indicator_status: { args: void; result: IndicatorStatus };
  lab_indicator_import: { args: { path: string }; result: IndicatorStatus };
}

export type CommandName = keyof Commands;
export type CommandArgs<K extends CommandName> = Commands[K]['args'];
export type CommandResult<K extends CommandName> = Commands[K]['result'];
/** The rest parameters of `invoke`: none, optional or required, as the command takes them. */
export type CommandArgList<K extends CommandName> = [CommandArgs<K>] extends [void]
  ? []
  : void extends CommandArgs<K>
    ? [args?: Exclude<CommandArgs<K>, void>]
    : [args: CommandArgs<K>];
