// The Agent Network section: the graph of the lab's agents with filters, the summary, the delegated
// work in flight, and the inspector of the selected agent.
import { useEffect, useMemo, useState } from 'react';
import { AGENT_STATUS_LABELS } from '../format';
import { agentMatches, delegations, networkSummary, type NetworkFilter } from '../networkModel';
import type { AgentInfo } from '../types';
import { goTo, useLab, useLabMount } from '../useLab';
import { AgentPanel } from './AgentPanel';
import { NetworkGraph, type NetworkGraphProps } from './NetworkGraph';
import { PartBoundary } from './PartBoundary';
import type { SectionProps } from './sectionProps';
import './sections.css';
import { useRunningTasks } from './useRunningTasks';

export const INSPECTOR_INSET = 416;
const DEPARTMENTS = ['management', 'fundamental', 'technical', 'backtesting', 'other'];

/** The graph with its running-task feed, as the Sessions section shows it (compact) or this section. */
export function AgentGraph({ compact = false, ...graph }: Omit<NetworkGraphProps, 'agents' | 'tasks'>) {
  useLabMount();
  const agents = useLab((s) => s.agents);
  const status = useLab((s) => s.status);
  const error = useLab((s) => s.error);
  const load = useLab((s) => s.load);
  const { tasks, error: tasksError } = useRunningTasks();
  const delegated = useMemo(
    () => delegations(tasks.map((t) => ({ id: t.id, agentId: t.agentId ?? '', createdBy: t.createdBy ?? '', title: t.title })), agents).length,
    [tasks, agents],
  );

  if (agents.length === 0) {
    if (status === 'loading' || status === 'idle') return <p className="lab-dim">Loading agents…</p>;
    if (status === 'error')
      return (
        <div className="lab-card lab-error">
          <h3>Agent network unavailable</h3>
          <p className="lab-error-text">{error ?? 'The lab backend did not answer.'}</p>
          <button className="ghost-button" onClick={() => void load()}>
            Retry
          </button>
        </div>
      );
    return (
      <div className="lab-card lab-empty">
        <h3>No agents registered</h3>
        <p className="lab-dim">
          The lab reported no agent definitions, so there is nothing real to show yet. Agents appear here as soon as the lab registry loads them.
        </p>
      </div>
    );
  }
  return (
    <div className="lab-agent-graph">
      <p className="lab-dim" data-testid="running-tasks">
        {tasksError ? 'Running-task feed unavailable' : tasks.length === 0 ? 'No task running' : `${tasks.length} running task${tasks.length === 1 ? '' : 's'} · ${delegated} delegated`}
      </p>
      <PartBoundary label="The agent network">
        <NetworkGraph agents={agents} tasks={tasks} compact={compact} {...graph} />
      </PartBoundary>
    </div>
  );
}

export function AgentNetwork({ focus }: SectionProps) {
  const agents = useLab((s) => s.agents);
  const [selected, setSelected] = useState<string | null>(null);
  const [filter, setFilter] = useState<NetworkFilter>({ department: 'all', status: 'all', text: '' });
  useEffect(() => {
    if (focus && agents.some((a) => a.id === focus)) setSelected(focus);
  }, [focus, agents]);
  const select = (id: string) => {
    setSelected(id);
    goTo('network', id);
  };
  const close = () => setSelected(null);
  const matches = (agent: AgentInfo) => agentMatches(agent, filter);

  return (
    <div className="lab-network-view">
      {agents.length > 0 && <p className="lab-network-summary">{networkSummary(agents)}</p>}
      {agents.length > 0 && (
        <div className="lab-filters">
          <select className="text-input lab-select" aria-label="Department" value={filter.department} onChange={(e) => setFilter((f) => ({ ...f, department: e.target.value }))}>
            <option value="all">All departments</option>
            {DEPARTMENTS.map((d) => (
              <option key={d} value={d}>
                {d.charAt(0).toUpperCase() + d.slice(1)}
              </option>
            ))}
          </select>
          <select className="text-input lab-select" aria-label="Status" value={filter.status} onChange={(e) => setFilter((f) => ({ ...f, status: e.target.value }))}>
            <option value="all">All statuses</option>
            <option value="working">Working</option>
            {Object.entries(AGENT_STATUS_LABELS).map(([id, label]) => (
              <option key={id} value={id}>
                {label}
              </option>
            ))}
          </select>
          <input type="search" placeholder="Find an agent" aria-label="Find an agent" value={filter.text} onChange={(e) => setFilter((f) => ({ ...f, text: e.target.value }))} />
        </div>
      )}
      <AgentGraph
        height={560}
        selected={selected}
        onSelect={select}
        onDeselect={close}
        matches={matches}
        rightInset={selected ? INSPECTOR_INSET : 0}
        overlay={
          selected ? (
            <PartBoundary label="The agent inspector" onClose={close}>
              <AgentPanel agentId={selected} onClose={close} />
            </PartBoundary>
          ) : null
        }
      />
    </div>
  );
}
