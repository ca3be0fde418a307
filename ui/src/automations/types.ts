// The automation records as the core sends them (automations.json's form), the run log and briefings.

export type AutomationTrigger =
  | { type: 'daily'; time: string; days: number[] }
  | { type: 'onStartup' }
  | { type: 'interval'; minutes: number };

export type AutomationAction =
  | { type: 'alarm'; label: string }
  | { type: 'playYoutube'; url: string; title: string }
  | { type: 'openUrl'; url: string }
  | { type: 'notify'; title: string; body: string }
  | { type: 'askMivor'; prompt: string; speak: boolean }
  | { type: 'emailBriefing'; vaultEntryId: string | null; maxEmails: number }
  | { type: 'launchApp'; app: string };

export type ActionType = AutomationAction['type'];
export type TriggerType = AutomationTrigger['type'];

export type RunStatus = 'success' | 'error' | 'skipped';

export interface AutomationRun {
  at: string;
  status: RunStatus;
  message: string;
  durationMs: number;
  /** The local date and time of `at` on the core's clock when it ran ("2026-03-16T13:00:00"); absent in old runs. */
  localAt?: string;
}

export interface Automation {
  id: string;
  name: string;
  description: string;
  enabled: boolean;
  trigger: AutomationTrigger;
  actions: AutomationAction[];
  createdAt: string;
  updatedAt: string;
  lastRun: AutomationRun | null;
  nextRun: string | null;
  template: string | null;
  /** `nextRun` on the core's clock, the one the owner sees: shown in place of the page's own reading. */
  nextRunLocal?: string;
}

export interface AutomationLogEntry {
  id: string;
  automationId: string;
  automationName: string;
  at: string;
  status: RunStatus | 'info';
  message: string;
  details: string | null;
}

export interface Briefing {
  id: string;
  automationId: string | null;
  title: string;
  body: string;
  createdAt: string;
}

// The payload of "automation://fired".
export interface AutomationFired {
  automation: Automation;
  firedAt: string;
}
