// The records of the agent inspector and the Research section, with the keys the core writes.
import type { AgentInfo, KbEntry, LabDecision, LabEvent, LabTask, Refs } from './types';

export interface AgentHypothesis {
  id: string;
  title: string;
  status: string;
  revision: number;
  updatedAt: string;
  markets: string[];
  openCritical: number;
  openMajor: number;
  strategyVersionId: string | null;
}

export interface IndependentCheck {
  experimentId: string;
  finding: string;
}

export interface AgentReview {
  id: string;
  reviewerAgent: string;
  verdict: string;
  round: number;
  hypothesisId: string;
  createdAt: string;
  summary: string;
  independentChecks: IndependentCheck[];
}

export interface AgentDetail {
  agent: AgentInfo;
  tasks: LabTask[];
  outputs: KbEntry[];
  hypotheses: AgentHypothesis[];
  reviews: AgentReview[];
  sourcesUsed: { name: string; count: number }[];
  events: LabEvent[];
  systemPrompt: string;
}

export interface Hypothesis {
  id: string;
  title: string;
  status: string;
  signalName: string;
  rationale: string;
  calculation: string;
  markets: string[];
  dataSources: string[];
  authorAgent: string;
  criticAgent: string | null;
  department: string;
  revision: number;
  openCritical: number;
  openMajor: number;
  finalVerdict: string | null;
  limitations: string[];
  uncertainty: string;
  testDesign: string;
  expectedUse: string;
  availability: string;
  evidence: { experimentId: string; claim: string }[];
  parentId: string | null;
  strategyVersionId: string | null;
  sessionId: string | null;
  createdAt: string;
  updatedAt: string;
}

export interface Objection {
  id: string;
  hypothesisId: string;
  severity: string;
  category: string;
  text: string;
  authorResponse: string | null;
  resolutionNote: string | null;
  status: string;
  reviewId: string;
  evidence: string[];
  createdAt: string;
  updatedAt: string;
}

export interface Experiment {
  id: string;
  kind: string;
  purpose: string | null;
  agentId: string | null;
  status: string;
  error: string | null;
  isTrial: boolean;
  nVariants: number;
  durationMs: number | null;
  createdAt: string;
  sessionId: string | null;
  taskId: string | null;
  params: Record<string, unknown>;
  dataVersions: Record<string, string>;
  codeVersion: string | null;
  summary: Record<string, unknown> | null;
}

export interface HypothesisDetail {
  hypothesis: Hypothesis;
  experiments: Experiment[];
  reviews: AgentReview[];
  objections: Objection[];
  decisions: LabDecision[];
  authorStatement: string | null;
  criticStatement: string | null;
  children: Hypothesis[];
}

export interface ExperimentDetail {
  experiment: Experiment;
  tables: Record<string, Record<string, unknown>[]>;
  warnings: string[];
}

export type { KbEntry, Refs };
