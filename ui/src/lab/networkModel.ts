// The agent network as a tree: who hangs under whom, which delegated tasks flow along which edge,
// and the summary and filters of the graph.
import type { AgentRecord } from '../generated/labRecords';
import { isWorkingStatus } from './format';

/** What the network shows of an agent. */
export type NetworkAgent = Pick<
  AgentRecord,
  | 'id'
  | 'code'
  | 'name'
  | 'title'
  | 'description'
  | 'department'
  | 'status'
  | 'origin'
  | 'enabled'
  | 'reportsTo'
  | 'criticOf'
  | 'currentTaskId'
  | 'currentTaskTitle'
>;

export interface RunningTask {
  id: string;
  agentId: string;
  createdBy: string;
  title: string;
}

/**
 * Each agent's parent: the agent it criticises, else the one it reports to, when that is another known
 * agent. A definition file may set both fields freely, so parents can form a cycle (a critic of B with
 * B reporting to it); every agent on such a cycle becomes a root, and agents below it keep their place.
 */
export function agentParents(agents: NetworkAgent[]): Map<string, string | null> {
  const known = new Set(agents.map((a) => a.id));
  const parent = new Map<string, string | null>();
  for (const agent of agents) {
    const pick = (id: string | null) => (id && id !== agent.id && known.has(id) ? id : null);
    parent.set(agent.id, pick(agent.criticOf) ?? pick(agent.reportsTo));
  }
  const onCycle = new Set<string>();
  const settled = new Set<string>();
  for (const agent of agents) {
    const path: string[] = [];
    const index = new Map<string, number>();
    let current: string | null = agent.id;
    while (current && !settled.has(current)) {
      if (index.has(current)) {
        for (const id of path.slice(index.get(current))) onCycle.add(id);
        break;
      }
      index.set(current, path.length);
      path.push(current);
      current = parent.get(current) ?? null;
    }
    for (const id of path) settled.add(id);
  }
  for (const id of onCycle) parent.set(id, null);
  return parent;
}

export interface TreeNode {
  agent: NetworkAgent;
  depth: number;
  children: TreeNode[];
}

const byCode = (a: NetworkAgent, b: NetworkAgent) => a.code.localeCompare(b.code, undefined, { numeric: true });

/** The agents as a forest, children ordered by agent code. */
export function agentTree(agents: NetworkAgent[]): TreeNode[] {
  const parents = agentParents(agents);
  const children = new Map<string | null, NetworkAgent[]>();
  for (const agent of agents) {
    const key = parents.get(agent.id) ?? null;
    children.set(key, [...(children.get(key) ?? []), agent]);
  }
  const build = (agent: NetworkAgent, depth: number): TreeNode => ({
    agent,
    depth,
    children: (children.get(agent.id) ?? []).sort(byCode).map((child) => build(child, depth + 1)),
  });
  return (children.get(null) ?? []).sort(byCode).map((root) => build(root, 0));
}

/** Running tasks handed from one known agent to another. */
export function delegations(tasks: RunningTask[], agents: NetworkAgent[]): RunningTask[] {
  const known = new Set(agents.map((a) => a.id));
  return tasks.filter((t) => known.has(t.createdBy) && t.createdBy !== t.agentId);
}

export interface NetworkFilter {
  department: string;
  status: string;
  text: string;
}

export function agentMatches(agent: NetworkAgent, filter: NetworkFilter): boolean {
  if (filter.department !== 'all' && agent.department !== filter.department) return false;
  if (filter.status === 'working' && !isWorkingStatus(agent.status)) return false;
  if (filter.status !== 'all' && filter.status !== 'working' && agent.status !== filter.status) return false;
  const text = filter.text.trim().toLowerCase();
  if (!text) return true;
  return [agent.name, agent.title, agent.code, agent.id, agent.description, agent.currentTaskTitle ?? '']
    .some((field) => (field ?? '').toLowerCase().includes(text));
}

/** "{n} agents · {m} added by managers · {w} working · …" */
export function networkSummary(agents: NetworkAgent[]): string {
  const parts = [`${agents.length} agents`];
  const dynamic = agents.filter((a) => a.origin === 'dynamic').length;
  if (dynamic) parts.push(`${dynamic} added by managers`);
  parts.push(`${agents.filter((a) => isWorkingStatus(a.status)).length} working`);
  for (const status of ['waiting', 'blocked', 'failed', 'completed', 'idle']) {
    const n = agents.filter((a) => a.status === status).length;
    if (n) parts.push(`${n} ${status}`);
  }
  return parts.join(' · ');
}
