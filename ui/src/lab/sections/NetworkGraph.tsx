// The graph of the real agents: a tree by critic and reporting lines, each node with its status and
// current task, delegated tasks in flight drawn as flowing edges.
import { useMemo, type ReactNode } from 'react';
import { agentStatusLabel, isWorkingStatus } from '../format';
import { agentTree, delegations, type NetworkAgent, type TreeNode } from '../networkModel';
import type { AgentInfo, LabTask } from '../types';

const NODE_W = 176;
const NODE_H = 60;
const GAP_X = 20;
const GAP_Y = 56;

interface Placed {
  agent: NetworkAgent;
  x: number;
  y: number;
  parent: string | null;
}

/** Leaves side by side, a parent centred over its children, one row per depth. */
export function layoutTree(roots: TreeNode[]): Placed[] {
  const placed: Placed[] = [];
  let column = 0;
  const visit = (node: TreeNode, parent: string | null): number => {
    const xs = node.children.map((child) => visit(child, node.agent.id));
    const x = xs.length ? (xs[0] + xs[xs.length - 1]) / 2 : column++ * (NODE_W + GAP_X);
    placed.push({ agent: node.agent, x, y: node.depth * (NODE_H + GAP_Y), parent });
    return x;
  };
  for (const root of roots) visit(root, null);
  return placed;
}

export interface NetworkGraphProps {
  agents: AgentInfo[];
  tasks: LabTask[];
  height: number;
  compact?: boolean;
  selected: string | null;
  onSelect: (id: string) => void;
  onDeselect: () => void;
  /** Agents that do not match the filters are dimmed. */
  matches?: (agent: AgentInfo) => boolean;
  overlay?: ReactNode;
  rightInset?: number;
}

export function NetworkGraph({ agents, tasks, height, compact = false, selected, onSelect, onDeselect, matches, overlay, rightInset = 0 }: NetworkGraphProps) {
  const placed = useMemo(() => layoutTree(agentTree(agents)), [agents]);
  const byId = useMemo(() => new Map(placed.map((p) => [p.agent.id, p])), [placed]);
  const flows = useMemo(() => {
    const set = new Set<string>();
    for (const task of delegations(
      tasks.map((t) => ({ id: t.id, agentId: t.agentId ?? '', createdBy: t.createdBy ?? '', title: t.title })),
      agents,
    )) {
      set.add(`${task.createdBy}>${task.agentId}`);
    }
    return set;
  }, [tasks, agents]);
  const width = Math.max(...placed.map((p) => p.x + NODE_W), NODE_W);
  const depth = Math.max(...placed.map((p) => p.y + NODE_H), NODE_H);

  return (
    <div
      className={`lab-network${compact ? ' compact' : ''}`}
      style={{ height, paddingRight: rightInset }}
      onClick={(e) => {
        if (e.target === e.currentTarget) onDeselect();
      }}
    >
      <div className="lab-network-canvas" style={{ width, height: depth, position: 'relative' }}>
        <svg className="lab-network-edges" width={width} height={depth} aria-hidden="true">
          {placed.map((p) => {
            const parent = p.parent ? byId.get(p.parent) : undefined;
            if (!parent) return null;
            const flowing = flows.has(`${parent.agent.id}>${p.agent.id}`) || flows.has(`${p.agent.id}>${parent.agent.id}`);
            const x1 = parent.x + NODE_W / 2;
            const y1 = parent.y + NODE_H;
            const x2 = p.x + NODE_W / 2;
            const y2 = p.y;
            const mid = (y1 + y2) / 2;
            return (
              <path
                key={p.agent.id}
                className={`lab-edge${flowing ? ' flowing' : ''}${p.agent.criticOf === parent.agent.id ? ' critic' : ''}`}
                d={`M${x1},${y1} C${x1},${mid} ${x2},${mid} ${x2},${y2}`}
              />
            );
          })}
        </svg>
        {placed.map((p) => {
          const agent = p.agent as AgentInfo;
          const dim = matches ? !matches(agent) : false;
          return (
            <button
              key={agent.id}
              type="button"
              className={`lab-node status-${agent.status}${selected === agent.id ? ' selected' : ''}${dim ? ' dimmed' : ''}${agent.enabled ? '' : ' disabled'}`}
              style={{ left: p.x, top: p.y, width: NODE_W, height: NODE_H }}
              aria-pressed={selected === agent.id}
              data-agent={agent.id}
              onClick={() => (selected === agent.id ? onDeselect() : onSelect(agent.id))}
            >
              <span className="lab-node-name">
                <span className={`lab-dot${isWorkingStatus(agent.status) ? ' pulsing' : ''}`} /> {agent.name}
              </span>
              <span className="lab-node-status">{agentStatusLabel(agent.status)}</span>
              {!compact && agent.currentTaskTitle && <span className="lab-node-task">{agent.currentTaskTitle}</span>}
            </button>
          );
        })}
      </div>
      {overlay}
    </div>
  );
}
