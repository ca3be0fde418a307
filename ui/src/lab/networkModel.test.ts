import { describe, expect, it } from 'vitest';
import { agentParents, agentTree, delegations, type NetworkAgent } from './networkModel';

const agent = (id: string, fields: Partial<NetworkAgent> = {}): NetworkAgent => ({
  id,
  code: id,
  name: id,
  title: '',
  description: '',
  department: 'technical',
  status: 'idle',
  origin: 'builtin',
  enabled: true,
  reportsTo: null,
  criticOf: null,
  currentTaskId: null,
  currentTaskTitle: null,
  ...fields,
});

describe('agent tree', () => {
  it('hangs a critic under the agent it reviews, else under its manager', () => {
    const parents = agentParents([
      agent('chief'),
      agent('analyst', { reportsTo: 'chief' }),
      agent('critic', { reportsTo: 'chief', criticOf: 'analyst' }),
    ]);
    expect(Object.fromEntries(parents)).toEqual({ chief: null, analyst: 'chief', critic: 'analyst' });
  });

  it.each([
    ['a self-critic hangs under its manager', [agent('chief'), agent('self', { criticOf: 'self', reportsTo: 'chief' })], { chief: null, self: 'chief' }],
    ['an unknown critic target falls back to the manager', [agent('chief'), agent('c', { criticOf: 'ghost', reportsTo: 'chief' })], { chief: null, c: 'chief' }],
    ['no known parent at all makes a root', [agent('c', { criticOf: 'ghost', reportsTo: 'nobody' })], { c: null }],
    [
      'a critic of B with B reporting to it: both are roots',
      [agent('a', { criticOf: 'b' }), agent('b', { reportsTo: 'a' }), agent('c', { reportsTo: 'b' })],
      { a: null, b: null, c: 'b' },
    ],
    [
      'a longer loop frees every agent on it and keeps the ones hanging off it',
      [agent('x', { reportsTo: 'y' }), agent('y', { reportsTo: 'z' }), agent('z', { criticOf: 'x' }), agent('w', { reportsTo: 'x' })],
      { x: null, y: null, z: null, w: 'x' },
    ],
  ])('%s', (_name, agents, expected) => {
    expect(Object.fromEntries(agentParents(agents))).toEqual(expected);
  });

  it('builds a finite forest over a loop, every agent placed once', () => {
    const tree = agentTree([agent('a', { criticOf: 'b' }), agent('b', { reportsTo: 'a' }), agent('c', { reportsTo: 'b' })]);
    const ids: string[] = [];
    const walk = (nodes: typeof tree) => nodes.forEach((n) => (ids.push(n.agent.id), walk(n.children)));
    walk(tree);
    expect(tree.map((n) => n.agent.id)).toEqual(['a', 'b']);
    expect(ids.sort()).toEqual(['a', 'b', 'c']);
  });

  it('counts as delegated only tasks handed from another known agent', () => {
    const agents = [agent('chief'), agent('analyst')];
    const tasks = [
      { id: 'T1', agentId: 'analyst', createdBy: 'chief', title: '' },
      { id: 'T2', agentId: 'analyst', createdBy: 'analyst', title: '' },
      { id: 'T3', agentId: 'analyst', createdBy: 'orchestrator', title: '' },
    ];
    expect(delegations(tasks, agents).map((t) => t.id)).toEqual(['T1']);
  });
});
