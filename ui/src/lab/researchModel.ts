// What the Research views decide: word search, the order of objections, and what a focus opens.
import type { Objection } from './researchTypes';
import type { LabDecision } from './types';

/** Every word of the query occurs, case-insensitively, in one of the fields. */
export function matchesWords(query: string, fields: (string | null | undefined)[]): boolean {
  const words = query.toLowerCase().split(/\s+/).filter(Boolean);
  if (words.length === 0) return true;
  const text = fields.map((f) => (f ?? '').toLowerCase()).join('\n');
  return words.every((w) => text.includes(w));
}

const SEVERITY_RANK: Record<string, number> = { critical: 0, major: 1, minor: 2, info: 3 };

/** Objections by severity, then by the round of the review that raised them, then by time. */
export function orderObjections(objections: Objection[], roundOf: (reviewId: string) => number): Objection[] {
  return [...objections].sort(
    (a, b) =>
      (SEVERITY_RANK[a.severity] ?? 4) - (SEVERITY_RANK[b.severity] ?? 4) ||
      roundOf(a.reviewId) - roundOf(b.reviewId) ||
      (a.createdAt < b.createdAt ? -1 : a.createdAt > b.createdAt ? 1 : 0),
  );
}

export type ResearchTab = 'hypotheses' | 'kb' | 'experiments';

export interface FocusTarget {
  tab: ResearchTab;
  hypothesisId?: string;
  experimentId?: string;
  kbId?: string;
  decisionId?: string;
}

/** Where a focus id leads inside Research; a decision about a hypothesis opens the hypothesis. */
export function researchFocus(focus: string | null | undefined, decisions: LabDecision[]): FocusTarget | null {
  if (!focus) return null;
  if (focus.startsWith('HYP-')) return { tab: 'hypotheses', hypothesisId: focus };
  if (focus.startsWith('EXP-')) return { tab: 'experiments', experimentId: focus };
  if (focus.startsWith('KB-')) return { tab: 'kb', kbId: focus };
  if (focus.startsWith('DEC-')) {
    const decision = decisions.find((d) => d.id === focus);
    if (decision?.subjectId?.startsWith('HYP-')) return { tab: 'hypotheses', hypothesisId: decision.subjectId };
    return { tab: 'kb', decisionId: focus };
  }
  return null;
}

/** The page size that shows the entry at `index`: the next multiple of `page` that includes it. */
export function pageIncluding(index: number, page: number, shown: number): number {
  if (index < shown) return shown;
  return Math.ceil((index + 1) / page) * page;
}
