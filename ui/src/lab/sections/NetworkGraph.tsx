// The graph of the real agents: a tree by critic and reporting lines, each node with its status and
// current task, delegated tasks in flight drawn as flowing edges.
import { useMemo, type ReactNode } from 'react';
import { agentStatusLabel, isWorkingStatus } from '../format';
import { agentTree, delegations, type NetworkAgent, type TreeNode } from '../networkModel';
import type { AgentInfo, LabTask } from '../types';

const NODE_W = 176;
// Room for the name, the status and the current task, one line each.
const NODE_H = 76;
const COMPACT_H = 54;
const GAP_X = 48;
const GAP_Y = 14;

interface Placed {
  agent: NetworkAgent;
  x: number;
  y: number;
  parent: string | null;
}

/**
 * One column per depth, left to right, leaves one under another and a parent level with the middle of its
 * children. The lab has many more agents side by side than levels, so the tree grows downwards, where the
 * section scrolls, rather than past the right edge.
 */
export function layoutTree(roots: TreeNode[], nodeHeight = NODE_H): Placed[] {
  const placed: Placed[] = [];
  let row = 0;
  const visit = (node: TreeNode, parent: string | null): number => {
    const ys = node.children.map((child) => visit(child, node.agent.id));
    const y = ys.length ? (ys[0] + ys[ys.length - 1]) / 2 : row++ * (nodeHeight + GAP_Y);
    placed.push({ agent: node.agent, x: node.depth * (NODE_W + GAP_X), y, parent });
    return y;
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
  const nodeHeight = compact ? COMPACT_H : NODE_H;
  const placed = useMemo(() => layoutTree(agentTree(agents), nodeHeight), [agents, nodeHeight]);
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
  const depth = Math.max(...placed.map((p) => p.y + nodeHeight), nodeHeight);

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
            const x1 = parent.x + NODE_W;
            const y1 = parent.y + nodeHeight / 2;
            const x2 = p.x;
            const y2 = p.y + nodeHeight / 2;
            const mid = (x1 + x2) / 2;
            return (
              <path
                key={p.agent.id}
                className={`lab-edge${flowing ? ' flowing' : ''}${p.agent.criticOf === parent.agent.id ? ' critic' : ''}`}
                d={`M${x1},${y1} C${mid},${y1} ${mid},${y2} ${x2},${y2}`}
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
              style={{ left: p.x, top: p.y, width: NODE_W, height: nodeHeight }}
              aria-pressed={selected === agent.id}
              data-agent={agent.id}
              onClick={() => (selected === agent.id ? onDeselect() : onSelect(agent.id))}
            >
              <span className="lab-node-name" title={agent.name}>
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
