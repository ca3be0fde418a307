// The page's lab record types held to the ones generated from the lab store's field tables: each names the
// same keys, none optional, narrows a field's type at most, and admits null exactly where the store may
// write it. A drift fails the type check, naming the record and the field.
import type { LabRecords } from '../generated/labRecords';
import type { Audit, Backtest, Strategy, StrategyVersion } from './backtestTypes';
import type { AgentReview, Experiment, Hypothesis, Objection } from './researchTypes';
import type { AgentInfo, KbEntry, LabDecision, LabTask, Mission } from './types';

/** The page's type of each record the store describes. */
interface PageRecords {
  hypothesis: Hypothesis;
  decision: LabDecision;
  kbEntry: KbEntry;
  experiment: Experiment;
  task: LabTask;
  mission: Mission;
  objection: Objection;
  review: AgentReview;
  strategy: Strategy;
  strategyVersion: StrategyVersion;
  backtest: Backtest;
  audit: Audit;
  agent: AgentInfo;
}

type Nullable<T> = null extends T ? true : false;

/** Every way the page's type `P` of record `R` departs from the store's `S`, as text. */
export type Departures<R extends string, P, S> =
  | { [K in Exclude<keyof P, keyof S> & string]: `${R}.${K}: declared by the page, never written by the core` }[Exclude<keyof P, keyof S> & string]
  | { [K in Exclude<keyof S, keyof P> & string]: `${R}.${K}: written by the core, unknown to the page` }[Exclude<keyof S, keyof P> & string]
  | {
      [K in keyof S & keyof P & string]-?: {} extends Pick<P, K>
        ? `${R}.${K}: optional in the page, always written by the core`
        : [P[K]] extends [S[K]]
          ? Nullable<P[K]> extends Nullable<S[K]>
            ? never
            : `${R}.${K}: never null in the page, null when the core has none`
          : `${R}.${K}: the page's type is not the core's`;
    }[keyof S & keyof P & string];

/** Accepts only `never`: a departure shows up as the error's text. */
export type NoDepartures<T extends never> = T;

export type RecordsHold = NoDepartures<
  | { [R in keyof LabRecords]: Departures<R, PageRecords[R], LabRecords[R]> }[keyof LabRecords]
  | Exclude<keyof LabRecords, keyof PageRecords>
  | Exclude<keyof PageRecords, keyof LabRecords>
>;
