// The records of the agent inspector and the Research section, with the keys the core writes.
import type { ExperimentRecord, HypothesisRecord, ObjectionRecord, ReviewRecord } from '../generated/labRecords';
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

export interface AgentReview extends ReviewRecord {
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

export interface Hypothesis extends HypothesisRecord {
  evidence: { experimentId: string; claim: string }[];
}

export type Objection = ObjectionRecord;

export interface Experiment extends ExperimentRecord {
  params: Record<string, unknown>;
  dataVersions: Record<string, string>;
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
