// The Overview: what the lab researches, what happens right now, the counts, the validation status,
// the session, the agents, the hypothesis pipeline, recent decisions and discoveries, and the set-up.
import { useCallback, useState } from 'react';
import { invoke } from '../../ipc';
import { formatAgo, HYPOTHESIS_STATUSES, humanize, isSelfTest, isWorkingStatus, type SectionId } from '../format';
import { focusTarget, useFocusHighlight } from '../focus';
import { RecordLink } from '../RecordLink';
import { SessionCard } from '../session/SessionCard';
import { cycleSuffix, sessionLook } from '../session/sessionModel';
import { SetupActionButton } from '../session/SetupActionButton';
import { isHoldoutReady, strategyStatus } from '../strategyModel';
import { RUN_KIND_LABELS } from '../backtestModel';
import { useKeyedLoader } from '../useKeyedLoader';
import { goTo, useChangeCount, useLab } from '../useLab';
import type { AgentInfo, LabSession, LabSnapshot, Mission, SetupItem, StrategySummary } from '../types';
import type { SectionProps } from './sectionProps';

const sum = (counts: Record<string, number> | null | undefined) => Object.values(counts ?? {}).reduce((a, b) => a + (Number(b) || 0), 0);

/** The mission shown: the active session's, else the newest recent session's that isn't a self-test, else the first research mission. */
export function shownMission(snapshot: LabSnapshot): Mission | null {
  const missions = snapshot.missions ?? [];
  const byId = (id: string | null | undefined) => missions.find((m) => m.id === id) ?? null;
  const active = snapshot.activeSession ? byId(snapshot.activeSession.missionId) : null;
  if (active) return active;
  for (const s of snapshot.recentSessions ?? []) {
    if (isSelfTest(s.missionId)) continue;
    const m = byId(s.missionId);
    if (m) return m;
  }
  return missions.find((m) => !isSelfTest(m.id)) ?? null;
}

function MissionCard({ mission }: { mission: Mission | null }) {
  const [open, setOpen] = useState(false);
  return (
    <div className="lab-card lab-mission" {...focusTarget('mission')}>
      <h3>What the lab is researching</h3>
      {!mission ? (
        <p className="lab-dim">No research mission is installed — the lab's mission files are missing.</p>
      ) : (
        <>
          <div className="lab-mission-name">{mission.name}</div>
          <p>{mission.objective}</p>
          {mission.markets?.length > 0 && (
            <div className="lab-chips">
              {mission.markets.map((m) => (
                <span key={m} className="lab-chip">
                  {m}
                </span>
              ))}
            </div>
          )}
          <p className="lab-dim">
            {mission.holdoutStart
              ? `Final holdout from ${mission.holdoutStart} — kept out of research and validation`
              : 'Final holdout is fixed at the first successful price sync'}
          </p>
          {mission.objectives?.length > 0 && (
            <div>
              <button className="link-button" aria-expanded={open} onClick={() => setOpen(!open)}>
                {mission.objectives.length} ordered objectives
              </button>
              {open && (
                <ol className="lab-objectives">
                  {mission.objectives.map((o, i) => (
                    <li key={i}>{o}</li>
                  ))}
                </ol>
              )}
            </div>
          )}
        </>
      )}
    </div>
  );
}

function RightNow({ session, agents }: { session: LabSession | null; agents: AgentInfo[] }) {
  const working = agents.filter((a) => a.enabled && isWorkingStatus(a.status)).slice(0, 5);
  return (
    <div className="lab-card" {...focusTarget('now')}>
      <h3>Right now</h3>
      {!session ? (
        <p className="lab-dim">Not researching — no session is running. The lab works only during sessions you start.</p>
      ) : (
        <>
          <div className="lab-row">
            <span>
              <span className={`lab-dot tone-${sessionLook(session).tone}${sessionLook(session).pulse ? ' pulse' : ''}`} /> {sessionLook(session).label}
              {cycleSuffix(session)}
            </span>
          </div>
          <p className="lab-dim">{sessionLook(session).detail}</p>
          {working.length === 0 ? (
            <p className="lab-dim">No agent task is running at this moment.</p>
          ) : (
            <ul className="lab-rows">
              {working.map((a) => (
                <li key={a.id} className="lab-row lab-agent-row">
                  <button className="link-button" onClick={() => goTo('network', a.id)}>
                    {a.name}
                  </button>
                  <span className="lab-dim">{a.currentTaskTitle || a.currentTaskId || ''}</span>
                </li>
              ))}
            </ul>
          )}
        </>
      )}
    </div>
  );
}

function Tile({ label, value, section }: { label: string; value: number; section: SectionId }) {
  return (
    <button className="lab-tile" onClick={() => goTo(section)}>
      <span className="lab-tile-value">{value}</span>
      <span className="lab-tile-label">{label}</span>
    </button>
  );
}

const STRATEGY_ORDER = ['forward_validated', 'passed_historical_validation', 'paper_trading', 'backtest_running', 'research_candidate', 'inconclusive', 'failed_validation'];
// Each kind of run under the label its badge has in the run list.
const RUN_KIND_ORDER = ['passed', 'inconclusive', 'pending', 'not_reported', 'running', 'cost_stress', 'cut_by_restart', 'engine_failed', 'failed', 'invalid'];

interface EdgeHeadline {
  headline: string;
  note: string;
}

/**
 * The headline and its note of the "Validated edge?" card, from the strategy counts and the number of strategies
 * that passed an audited validation backtest and wait for their holdout (null while the list is not known).
 */
export function edgeHeadline(strategies: Record<string, number>, holdoutReady?: number): EdgeHeadline;
export function edgeHeadline(strategies: Record<string, number>, holdoutReady: number | null): EdgeHeadline | null;
export function edgeHeadline(strategies: Record<string, number>, holdoutReady: number | null = 0): EdgeHeadline | null {
  const forward = Number(strategies.forward_validated) || 0;
  const historical = Number(strategies.passed_historical_validation) || 0;
  if (forward > 0) {
    return {
      headline: forward === 1 ? '1 strategy is forward validated' : `${forward} strategies are forward validated`,
      note: 'Confirmed on real forward results after the historical tests.',
    };
  }
  if (historical > 0) {
    return {
      headline: historical === 1 ? '1 strategy passed historical validation' : `${historical} strategies passed historical validation`,
      note: 'Historical only — not forward validated. Passing the untouched holdout and all three audits is evidence, not a guarantee.',
    };
  }
  // A validation pass is a pass the Backtesting and Dashboard views announce: the headline says so too, and
  // what is still missing, rather than that nothing has passed.
  if (holdoutReady === null) return (Number(strategies.research_candidate) || 0) + (Number(strategies.backtest_running) || 0) > 0 ? null : edgeHeadline(strategies);
  if (holdoutReady > 0) {
    return {
      headline:
        holdoutReady === 1
          ? '1 strategy passed validation and is holdout-ready'
          : `${holdoutReady} strategies passed validation and are holdout-ready`,
      note: 'Passed an audited validation backtest — eligible for one final holdout evaluation, which only the chief can request. The untouched holdout has not been evaluated yet, so this is not a final result.',
    };
  }
  return {
    headline: 'No strategy has passed validation yet',
    note: 'Validation needs a final-holdout backtest that passes all three independent audits. Profitability is a research goal, not a promise.',
  };
}

function CountRows({ counts, order, empty, labels = {} }: { counts: Record<string, number>; order: string[]; empty: string; labels?: Record<string, string> }) {
  const known = order.filter((k) => (Number(counts[k]) || 0) > 0);
  const others = Object.keys(counts).filter((k) => !order.includes(k) && (Number(counts[k]) || 0) > 0);
  const rows = [...known, ...others];
  if (rows.length === 0) return <p className="lab-dim">{empty}</p>;
  return (
    <ul className="lab-rows">
      {rows.map((k) => (
        <li key={k} className="lab-row">
          <span>{labels[k] ?? humanize(k)}</span>
          <span>{counts[k]}</span>
        </li>
      ))}
    </ul>
  );
}

function EdgeCard({ snapshot }: { snapshot: LabSnapshot }) {
  const token = useChangeCount('strategies');
  const fetch = useCallback(() => invoke('lab_strategies'), []);
  const strategies = useKeyedLoader<StrategySummary[]>('all', fetch, token);
  const ready = strategies.data ? strategies.data.filter(isHoldoutReady).length : strategies.error ? 0 : null;
  const edge = edgeHeadline(snapshot.counts?.strategies ?? {}, ready);
  const latest = [...(strategies.data ?? [])].sort((a, b) => (b.updatedAt ?? '').localeCompare(a.updatedAt ?? '')).slice(0, 4);
  const trials = Number(snapshot.counts?.trials) || 0;
  return (
    <div className="lab-card" {...focusTarget('edge')}>
      <h3>Validated edge?</h3>
      <div className="lab-edge-headline">{edge?.headline ?? '\u00a0'}</div>
      <p className="lab-dim">{edge?.note ?? '\u00a0'}</p>
      <div className="lab-two-col">
        <div>
          <h4>Strategies</h4>
          <CountRows counts={snapshot.counts?.strategies ?? {}} order={STRATEGY_ORDER} empty="None built yet" />
        </div>
        <div>
          <h4>Backtests</h4>
          <CountRows counts={snapshot.counts?.backtests ?? {}} order={RUN_KIND_ORDER} labels={RUN_KIND_LABELS} empty="None run yet" />
        </div>
      </div>
      {latest.length > 0 && (
        <ul className="lab-rows">
          {latest.map((s) => (
            <li key={s.id} className="lab-row">
              <span>
                <RecordLink id={s.id} /> {s.name}
              </span>
              <span className="lab-dim" title={strategyStatus(s)[1] ?? undefined}>
                {strategyStatus(s)[0]}
              </span>
            </li>
          ))}
        </ul>
      )}
      {strategies.error && <p className="lab-error-text">{strategies.error}</p>}
      <p className="lab-dim">
        {trials === 1 ? '1 variant' : `${trials} variants`} tested so far — every variant counts toward multiple-testing correction.
      </p>
      <div>
        <button className="ghost-button small" onClick={() => goTo('dashboard')}>
          Open dashboard
        </button>
      </div>
    </div>
  );
}

const AGENT_ORDER: Record<string, number> = { researching: 0, running_backtest: 0, reviewing: 0, waiting: 1, blocked: 2 };

function AgentsCard({ agents }: { agents: AgentInfo[] }) {
  const enabled = agents.filter((a) => a.enabled);
  const busy = enabled
    .filter((a) => a.status in AGENT_ORDER)
    .sort((a, b) => AGENT_ORDER[a.status] - AGENT_ORDER[b.status] || (a.code ?? '').localeCompare(b.code ?? ''));
  const rest = enabled.filter((a) => !(a.status in AGENT_ORDER));
  const working = enabled.filter((a) => isWorkingStatus(a.status)).length;
  const off = agents.length - enabled.length;
  return (
    <div className="lab-card" {...focusTarget('agents')}>
      <div className="lab-card-head">
        <h3>Agents</h3>
        <span className="lab-dim">
          {working} working · {enabled.length} enabled{off > 0 ? ` · ${off} turned off` : ''}
        </span>
      </div>
      {agents.length === 0 && <p className="lab-dim">No agents are configured — the lab's agent definitions weren't found.</p>}
      {agents.length > 0 && busy.length === 0 && <p className="lab-dim">No agent is working right now. Agents only run during a session.</p>}
      {busy.length > 0 && (
        <ul className="lab-rows">
          {busy.map((a) => (
            <li key={a.id} className="lab-row lab-agent-row">
              <button className="link-button" onClick={() => goTo('network', a.id)}>
                <span className={`lab-dot${isWorkingStatus(a.status) ? ' tone-live pulse' : ' tone-waiting'}`} /> {a.name}
              </button>
              <span className="lab-dim">{a.currentTaskTitle || humanize(a.status)}</span>
            </li>
          ))}
        </ul>
      )}
      {rest.length > 0 && (
        <div className="lab-chips">
          {rest.map((a) => (
            <button key={a.id} className="lab-chip" onClick={() => goTo('network', a.id)}>
              {a.name}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

const PIPELINE_ORDER = ['proposed', 'researching', 'under_criticism', 'needs_revision', 'approved_for_testing', 'tested', 'validated', 'inconclusive', 'rejected'];
const HYPOTHESIS_LABEL = Object.fromEntries(HYPOTHESIS_STATUSES);

function PipelineCard({ counts }: { counts: Record<string, number> }) {
  const total = sum(counts);
  return (
    <div className="lab-card" {...focusTarget('pipeline')}>
      <div className="lab-card-head">
        <h3>Hypothesis pipeline</h3>
        <span className="lab-dim">{total === 1 ? '1 hypothesis' : `${total} hypotheses`} — negative results are kept, never deleted</span>
      </div>
      <ul className="lab-rows">
        {PIPELINE_ORDER.map((k) => (
          <li key={k} className="lab-row">
            <span>{HYPOTHESIS_LABEL[k]}</span>
            <span>{Number(counts[k]) || 0}</span>
          </li>
        ))}
      </ul>
    </div>
  );
}

/** The first non-empty line of a markdown body, its heading marks removed. */
export function firstLine(body: string | null | undefined): string {
  const line = (body ?? '').split('\n').find((l) => l.trim() !== '') ?? '';
  return line.replace(/^\s*#+\s*/, '').trim();
}

interface Happening {
  id: string;
  kind: 'decision' | 'discovery';
  title: string;
  text: string;
  agentId: string | null;
  createdAt: string;
}

function RecentCard({ snapshot, agents }: { snapshot: LabSnapshot; agents: AgentInfo[] }) {
  const items: Happening[] = [
    ...(snapshot.recentDecisions ?? []).map((d) => ({ id: d.id, kind: 'decision' as const, title: d.title, text: d.decision, agentId: d.agentId, createdAt: d.createdAt })),
    ...(snapshot.recentDiscoveries ?? []).map((k) => ({ id: k.id, kind: 'discovery' as const, title: k.title, text: firstLine(k.body), agentId: k.agentId, createdAt: k.createdAt })),
  ]
    .sort((a, b) => (b.createdAt ?? '').localeCompare(a.createdAt ?? ''))
    .slice(0, 8);
  const name = (id: string | null) => (id ? (agents.find((a) => a.id === id)?.name ?? id) : '—');
  return (
    <div className="lab-card" {...focusTarget('recent')}>
      <h3>Recent decisions &amp; discoveries</h3>
      {items.length === 0 ? (
        <p className="lab-dim">No decisions or discoveries are recorded yet.</p>
      ) : (
        <ul className="lab-rows lab-happenings">
          {items.map((h) => (
            <li key={`${h.kind}:${h.id}`} className="lab-happening">
              <div className="lab-row">
                <span>
                  <span className="lab-badge">{h.kind === 'decision' ? 'Decision' : 'Discovery'}</span> <RecordLink id={h.id} /> {h.title}
                </span>
                <span className="lab-dim">{formatAgo(h.createdAt)}</span>
              </div>
              {h.text && <div className="lab-dim">{h.text}</div>}
              <div className="lab-faint">{name(h.agentId)}</div>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function SetupCard({ items }: { items: SetupItem[] }) {
  const done = items.filter((i) => i.done).length;
  const openRequired = items.some((i) => i.required && !i.done);
  return (
    <div className="lab-card lab-setup" {...focusTarget('setup')}>
      <h3>Setup</h3>
      <p className="lab-dim">
        {openRequired
          ? `${done} of ${items.length} done — finish the required steps before the first session.`
          : `${done} of ${items.length} done — the rest is optional.`}
      </p>
      <ul className="lab-rows">
        {items.map((item) => (
          <li key={item.id} className="lab-row lab-setup-item" data-setup-id={item.id}>
            <span>
              <span className={`lab-dot${item.done ? ' tone-live' : item.required ? ' tone-waiting' : ''}`} /> <strong>{item.label}</strong>{' '}
              <span className={`lab-badge${item.required ? ' required' : ''}`}>{item.required ? 'Required' : 'Optional'}</span>
              <div className="lab-dim">{item.detail}</div>
            </span>
            {!item.done && <SetupActionButton item={item} />}
          </li>
        ))}
      </ul>
    </div>
  );
}

export function LabOverview({ focus }: SectionProps) {
  const snapshot = useLab((s) => s.snapshot);
  const agents = useLab((s) => s.agents);
  const active = useLab((s) => s.activeSession);
  useFocusHighlight(focus, !!snapshot);
  if (!snapshot) return null;
  const counts = snapshot.counts ?? { hypotheses: {}, strategies: {}, backtests: {}, experiments: 0, kb: 0, trials: 0 };
  const setup = snapshot.setup ?? [];
  const setupFirst = setup.some((i) => i.required && !i.done);
  const setupCard = setup.length > 0 ? <SetupCard items={setup} /> : null;
  return (
    <div className="lab-overview">
      {setupFirst && setupCard}
      <div className="lab-grid">
        <MissionCard mission={shownMission(snapshot)} />
        <RightNow session={active} agents={agents} />
      </div>
      <div className="lab-tiles">
        <Tile label="Hypotheses" value={sum(counts.hypotheses)} section="research" />
        <Tile label="Experiments" value={Number(counts.experiments) || 0} section="research" />
        <Tile label="Strategies" value={sum(counts.strategies)} section="strategies" />
        <Tile label="Backtests" value={sum(counts.backtests)} section="backtesting" />
        <Tile label="Knowledge base" value={Number(counts.kb) || 0} section="research" />
      </div>
      <div className="lab-grid">
        <EdgeCard snapshot={snapshot} />
        <SessionCard />
        <AgentsCard agents={agents} />
        <PipelineCard counts={counts.hypotheses ?? {}} />
        <RecentCard snapshot={snapshot} agents={agents} />
      </div>
      {!setupFirst && setupCard}
    </div>
  );
}
