import { describe, expect, it } from 'vitest';
import { matchesWords, orderObjections, pageIncluding, researchFocus } from './researchModel';
import type { Objection } from './researchTypes';

describe('research focus', () => {
  const decisions = [
    { id: 'DEC-0001', sessionId: null, agentId: 'cqro', subjectKind: 'hypothesis', subjectId: 'HYP-0007', title: '', decision: 'reject', rationale: '', createdAt: '' },
    { id: 'DEC-0002', sessionId: null, agentId: 'cqro', subjectKind: 'strategy', subjectId: 'STR-0001', title: '', decision: 'x', rationale: '', createdAt: '' },
  ];
  it.each([
    ['HYP-0001', { tab: 'hypotheses', hypothesisId: 'HYP-0001' }],
    ['EXP-0002', { tab: 'experiments', experimentId: 'EXP-0002' }],
    ['KB-0003', { tab: 'kb', kbId: 'KB-0003' }],
    ['DEC-0001', { tab: 'hypotheses', hypothesisId: 'HYP-0007' }],
    ['DEC-0002', { tab: 'kb', decisionId: 'DEC-0002' }],
    ['DEC-0404', { tab: 'kb', decisionId: 'DEC-0404' }],
    ['STR-0001', null],
  ])('%s', (focus, target) => {
    expect(researchFocus(focus, decisions)).toEqual(target);
  });
});

describe('lists', () => {
  it('needs every word somewhere in the fields', () => {
    expect(matchesWords('zone  SPY', ['Demand zone', 'SPY, QQQ'])).toBe(true);
    expect(matchesWords('zone gold', ['Demand zone', 'SPY'])).toBe(false);
    expect(matchesWords('  ', [])).toBe(true);
  });

  it('orders objections by severity, round, then time', () => {
    const o = (id: string, severity: string, reviewId: string, createdAt: string) => ({ id, severity, reviewId, createdAt }) as Objection;
    const rounds: Record<string, number> = { R1: 1, R2: 2 };
    const sorted = orderObjections([o('a', 'minor', 'R1', '1'), o('b', 'critical', 'R2', '2'), o('c', 'critical', 'R1', '3'), o('d', 'critical', 'R1', '1')], (id) => rounds[id]);
    expect(sorted.map((x) => x.id)).toEqual(['d', 'c', 'b', 'a']);
  });

  it('widens a page to the next multiple that includes a focused entry', () => {
    expect(pageIncluding(10, 30, 30)).toBe(30);
    expect(pageIncluding(30, 30, 30)).toBe(60);
    expect(pageIncluding(95, 30, 30)).toBe(120);
  });
});
