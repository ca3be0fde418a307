// The lab records the workspace reads from the core's lab commands and events. Keys are camelCase and
// read by name: event payloads arrive with their keys sorted. The records the lab store describes build on
// the types generated from its field tables, narrowing only what those leave open (recordChecks.ts holds
// them to it).
import type { AgentRecord, DecisionRecord, KbEntryRecord, MissionRecord, StrategyRecord, TaskRecord } from '../generated/labRecords';

export type ChangeKind = 'hypotheses' | 'strategies' | 'backtests' | 'kb' | 'experiments' | 'tasks' | 'data' | 'settings';
export const CHANGE_KINDS: readonly ChangeKind[] = ['hypotheses', 'strategies', 'backtests', 'kb', 'experiments', 'tasks', 'data', 'settings'];

export type SessionStatus = 'starting' | 'running' | 'waiting' | 'paused' | 'stopping' | 'completed' | 'stopped' | 'failed' | 'recovering';
export type WaitReason = 'rate_limit' | 'auth' | 'permission' | 'data' | 'runtime' | 'model_unavailable';
export type SessionLength = '1h' | '5h' | '10h' | '25h' | '5d' | 'test';

export interface Refs {
  hypothesisId?: string | null;
  experimentId?: string | null;
  strategyId?: string | null;
  strategyVersionId?: string | null;
  backtestId?: string | null;
  kbId?: string | null;
  taskId?: string | null;
  sessionId?: string | null;
}

export interface SessionCounts {
  tasksDone: number;
  tasksRunning: number;
  tasksQueued: number;
  tasksFailed: number;
  experiments: number;
  strategiesTested: number;
  hypothesesSubmitted: number;
  hypothesesRejected: number;
  underValidation: number;
  validatedCandidates: number;
  activeAgents?: number;
}

export interface SessionUsage {
  costUsd: number | null;
  costIsEstimate: boolean;
  inputTokens: number;
  outputTokens: number;
  runs: number;
}

export interface LabSession {
  id: string;
  name: string;
  missionId: string;
  missionName: string;
  duration: SessionLength | string;
  durationSecs?: number;
  status: SessionStatus | string;
  phase: string | null;
  cycle: number;
  waitReason: WaitReason | string | null;
  waitUntil: string | null;
  waitDetail: string | null;
  activeManager: string | null;
  model: string;
  claudeMode: string;
  createdAt: string;
  startedAt: string | null;
  deadlineAt: string | null;
  endedAt: string | null;
  activeSecs: number;
  waitingSecs: number;
  pausedTotalSecs: number;
  heartbeatAt: string | null;
  endReason: string | null;
  reportId: string | null;
  counters: SessionCounts;
  usage: SessionUsage;
}

export type Mission = MissionRecord;

export type LabDecision = DecisionRecord;

export interface KbEntry extends KbEntryRecord {
  refs: Refs | null;
}

export interface LabCounts {
  hypotheses: Record<string, number>;
  experiments: number;
  strategies: Record<string, number>;
  backtests: Record<string, number>;
  kb: number;
  trials: number;
}

export interface SetupItem {
  id: string;
  label: string;
  detail: string;
  required: boolean;
  done: boolean;
  action: string | null;
}

export interface AgentOverride {
  model?: string | null;
  effort?: string | null;
  enabled?: boolean | null;
}

export interface LabSettings {
  model: string;
  effort: string;
  agentOverrides: Record<string, AgentOverride>;
  maxParallelAgents: number;
  maxParallelCompute: number;
  maxTasksPerCycle: number;
  allowWeb: boolean;
  allowCustomCode: boolean;
  autoResume: boolean;
  allowApiMode: boolean;
  massivePlan: string;
  massiveRequestsPerMinute: number;
  massiveMcpForAgents: boolean;
  secUserAgent: string;
}

export type LabSettingsPatch = Partial<LabSettings>;

export interface AgentStats {
  tasksDone: number;
  tasksFailed: number;
  reviews: number;
  hypothesesSubmitted: number;
  approved: number;
  rejected: number;
  lastActiveAt: string | null;
}

export interface AgentInfo extends AgentRecord {
  origin: 'builtin' | 'dynamic' | string;
  stats: AgentStats;
}

export interface RuntimeWorkers {
  pool: string;
  busy: number;
  running: number;
}

export interface RuntimeStatus {
  state?: 'ready' | 'missing' | 'provisioning' | 'error' | string;
  detail: string | null;
  pythonVersion: string | null;
  codeVersion: string | null;
  method: string | null;
  pythonPath: string | null;
  workers: RuntimeWorkers[];
}

export interface LabEvent {
  id: number;
  ts: string;
  sessionId: string | null;
  taskId: string | null;
  agentId: string | null;
  kind: string;
  level: 'info' | 'warning' | 'error' | 'success' | string;
  title: string;
  detail: Record<string, unknown> | null;
  refs: Refs | null;
}

export interface LabTask extends TaskRecord {
  refs: Refs;
}

export interface LabSnapshot {
  settings: LabSettings;
  runtime: RuntimeStatus | null;
  agents: AgentInfo[];
  activeSession: LabSession | null;
  recentSessions: LabSession[];
  missions: Mission[];
  counts: LabCounts;
  setup: SetupItem[];
  recentDecisions: LabDecision[];
  recentDiscoveries: KbEntry[];
  lastEventId?: number;
}

export interface LabChange {
  kind: ChangeKind | string;
  id: string | null;
}

export interface SessionDetail {
  session: LabSession;
  tasks: LabTask[];
  report: { id: string; body: string } | null;
}

export interface SessionStartInput {
  missionId: string;
  duration: SessionLength;
  name: string | null;
  confirmApiBilling?: boolean;
}

export interface EventQuery {
  sessionId?: string;
  agentId?: string;
  beforeId?: number;
  limit?: number;
}

export interface TaskQuery {
  sessionId?: string;
  agentId?: string;
  status?: string;
  limit?: number;
}

export interface ConnectorStatus {
  id: string;
  name: string;
  state: string;
  configured: boolean;
  detail: string | null;
  plan: string | null;
  limits: string | null;
  lastSyncAt: string | null;
  docsUrl: string | null;
}

export interface DatasetStatus {
  key: string;
  source: string;
  kind: string;
  symbol: string | null;
  rows: number;
  first: string | null;
  last: string | null;
  version: string | null;
  pointInTime: boolean;
  updatedAt: string | null;
  notes: string | null;
}

export interface LabDataStatus {
  connectors: ConnectorStatus[];
  datasets: DatasetStatus[];
  runtimeReady: boolean;
  message: string | null;
}

export type SyncSource = 'massive' | 'cftc' | 'fred' | 'sec';

export interface DataSync {
  id: string;
  source: string;
  status: 'running' | 'done' | 'failed' | string;
  startedAt: string;
  finishedAt: string | null;
  requests: number;
  rows: number;
  datasets: string[];
  warnings: string[];
  error: string | null;
  triggeredBy: string;
}

export interface McpVerifyResult {
  status: string;
  checkedAt: string | null;
  detail: string | null;
  tools: string[];
}

export interface IndicatorStatus {
  present: boolean;
  name: string | null;
  path: string | null;
  sizeBytes: number | null;
  sha256: string | null;
  importedAt: string | null;
}

/** A strategy as `lab_strategies` lists it. */
export type StrategySummary = StrategyRecord;

/** One shared empty list, so a store selector that finds none answers the same value each time. */
export const NO_SESSIONS: readonly LabSession[] = [];
