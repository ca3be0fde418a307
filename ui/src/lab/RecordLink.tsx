// Record ids as links to their section by prefix, ids found in free text, and the ids a record refers to.
import { createContext, Fragment, useContext, type ReactNode } from 'react';
import { goTo } from './useLab';
import type { SectionId } from './format';
import type { Refs } from './types';

const PREFIX_SECTIONS: readonly [string, SectionId][] = [
  ['HYP-', 'research'],
  ['EXP-', 'research'],
  ['KB-', 'research'],
  ['DEC-', 'research'],
  ['STR-', 'strategies'],
  ['STV-', 'strategies'],
  ['BT-', 'backtesting'],
  ['SES-', 'sessions'],
  ['SYN-', 'data'],
];

/** The section a record id opens, or null for an id of no known kind. */
export function sectionOfId(id: string | null | undefined): SectionId | null {
  if (!id) return null;
  for (const [prefix, section] of PREFIX_SECTIONS) if (id.startsWith(prefix)) return section;
  return null;
}

/** Ids in free text: a known prefix, a hyphen and four to six digits, as a whole word. */
export const RECORD_ID_PATTERN = /\b(?:HYP|EXP|STR|STV|BT|KB|DEC|SES|SYN)-\d{4,6}\b/g;

/**
 * A section that opens some ids in place (Research for its records, Strategies for its own) provides a
 * handler; it answers true when it took the id.
 */
export const RecordOpenContext = createContext<((id: string) => boolean) | null>(null);

export function openRecord(id: string, inPlace: ((id: string) => boolean) | null): void {
  if (inPlace?.(id)) return;
  const section = sectionOfId(id);
  if (section) goTo(section, id);
}

export function RecordLink({ id, children }: { id: string | null | undefined; children?: ReactNode }) {
  const inPlace = useContext(RecordOpenContext);
  if (!id) return <span className="lab-dim">—</span>;
  if (!sectionOfId(id)) return <span className="lab-id">{children ?? id}</span>;
  return (
    <button
      type="button"
      className="lab-id lab-link"
      onClick={(e) => {
        e.stopPropagation();
        openRecord(id, inPlace);
      }}
    >
      {children ?? id}
    </button>
  );
}

/** Free text with every record id in it as a link. */
export function LinkedText({ text }: { text: string | null | undefined }) {
  const value = text ?? '';
  const parts: ReactNode[] = [];
  let last = 0;
  for (const match of value.matchAll(RECORD_ID_PATTERN)) {
    const at = match.index ?? 0;
    if (at > last) parts.push(value.slice(last, at));
    parts.push(<RecordLink key={`${at}-${match[0]}`} id={match[0]} />);
    last = at + match[0].length;
  }
  if (last < value.length) parts.push(value.slice(last));
  return (
    <>
      {parts.map((p, i) => (
        <Fragment key={i}>{p}</Fragment>
      ))}
    </>
  );
}

export const REF_ORDER: readonly (keyof Refs)[] = ['hypothesisId', 'experimentId', 'strategyId', 'strategyVersionId', 'backtestId', 'kbId', 'taskId', 'sessionId'];

/** The ids of `refs` in key order, without duplicates and without the carrier's own id. */
export function refIds(refs: Refs | null | undefined, selfId?: string | null, order: readonly (keyof Refs)[] = REF_ORDER): string[] {
  if (!refs) return [];
  const seen = new Set<string>();
  const out: string[] = [];
  for (const key of order) {
    const id = refs[key];
    if (typeof id !== 'string' || !id || id === selfId || seen.has(id)) continue;
    seen.add(id);
    out.push(id);
  }
  return out;
}

export function RefLinks({ refs, selfId, order }: { refs: Refs | null | undefined; selfId?: string | null; order?: readonly (keyof Refs)[] }) {
  const ids = refIds(refs, selfId, order);
  if (ids.length === 0) return null;
  return (
    <span className="lab-refs">
      {ids.map((id) => (
        <RecordLink key={id} id={id} />
      ))}
    </span>
  );
}
