// A session's activity: its events from the core merged with those arriving live, older pages loaded
// when scrolled to the top, filters by agent and kind, and following the live end.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { errorMessage, invoke } from '../../ipc';
import { formatTime, humanize } from '../format';
import { LinkedText, RefLinks } from '../RecordLink';
import { agentName, mergeEventLists, useLab } from '../useLab';
import type { LabEvent } from '../types';

export const FEED_PAGE = 250;
export const FEED_MAX = 5000;
export const FEED_CUT_TO = 4000;
const FOLLOW_BAND_PX = 48;
const DETAIL_ENTRIES = 16;

type KindFilter = 'all' | 'problems' | string;

function detailEntries(detail: Record<string, unknown> | null): [string, string][] {
  if (!detail || typeof detail !== 'object') return [];
  return Object.entries(detail)
    .slice(0, DETAIL_ENTRIES)
    .map(([k, v]) => [k, typeof v === 'string' ? v : JSON.stringify(v)]);
}

function EventRow({ event, agents }: { event: LabEvent; agents: ReturnType<typeof useLab.getState>['agents'] }) {
  const [open, setOpen] = useState(false);
  const entries = open ? detailEntries(event.detail) : [];
  return (
    <li className={`lab-event level-${event.level}`} data-event-id={event.id}>
      <button className="lab-event-head" aria-expanded={open} onClick={() => setOpen(!open)}>
        <span className="lab-faint">{formatTime(event.ts)}</span>
        <span className="lab-event-agent">{agentName(agents, event.agentId)}</span>
        <span className="lab-event-title">
          <LinkedText text={event.title} />
        </span>
      </button>
      {open && (
        <div className="lab-event-detail">
          <div className="lab-faint">
            {humanize(event.kind)} · {event.ts}
          </div>
          <RefLinks refs={event.refs} />
          {entries.length === 0 ? (
            <p className="lab-dim">No further detail was logged.</p>
          ) : (
            <dl className="lab-facts">
              {entries.map(([k, v]) => (
                <div key={k} className="lab-fact">
                  <dt>{k}</dt>
                  <dd>{v}</dd>
                </div>
              ))}
            </dl>
          )}
        </div>
      )}
    </li>
  );
}

export function ActivityFeed({ sessionId, live, agentFilter, onAgentFilter }: { sessionId: string; live: boolean; agentFilter: string | null; onAgentFilter: (id: string | null) => void }) {
  const agents = useLab((s) => s.agents);
  const buffer = useLab((s) => s.events);
  const [loaded, setLoaded] = useState<LabEvent[]>([]);
  const [hasMore, setHasMore] = useState(false);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [olderError, setOlderError] = useState(false);
  const [loadingOlder, setLoadingOlder] = useState(false);
  const [kind, setKind] = useState<KindFilter>('all');
  const [following, setFollowing] = useState(true);
  const [seenCount, setSeenCount] = useState(0);
  const list = useRef<HTMLDivElement>(null);
  const current = useRef(sessionId);
  current.current = sessionId;

  useEffect(() => {
    let live = true;
    setLoaded([]);
    setHasMore(false);
    setLoadError(null);
    setFollowing(true);
    invoke('lab_events', { query: { sessionId, limit: FEED_PAGE } }).then(
      (events) => {
        if (!live || !Array.isArray(events)) return;
        setLoaded(events);
        setHasMore(events.length >= FEED_PAGE);
      },
      (failure: unknown) => {
        if (live) setLoadError(errorMessage(failure));
      },
    );
    return () => {
      live = false;
    };
  }, [sessionId]);

  // The live buffer's events of this session join what was loaded.
  const mine = useMemo(() => buffer.filter((e) => e.sessionId === sessionId), [buffer, sessionId]);
  const merged = useMemo(() => mergeEventLists(loaded, mine, Number.MAX_SAFE_INTEGER), [loaded, mine]);
  // Following the live end, a list grown past its limit keeps its newest part; older pages load again.
  useEffect(() => {
    if (following && merged.length > FEED_MAX) {
      setLoaded(merged.slice(merged.length - FEED_CUT_TO));
      setHasMore(true);
    }
  }, [following, merged]);

  const loadOlder = useCallback(async () => {
    if (loadingOlder || !hasMore || merged.length === 0) return;
    setLoadingOlder(true);
    setOlderError(false);
    const forSession = sessionId;
    try {
      const older = await invoke('lab_events', { query: { sessionId, beforeId: Number(merged[0].id), limit: FEED_PAGE } });
      if (current.current !== forSession) return;
      setLoaded((prev) => mergeEventLists(prev, older, Number.MAX_SAFE_INTEGER));
      setHasMore(older.length >= FEED_PAGE);
    } catch {
      if (current.current === forSession) setOlderError(true);
    } finally {
      setLoadingOlder(false);
    }
  }, [hasMore, loadingOlder, merged, sessionId]);

  const shown = merged.filter((e) => {
    if (agentFilter && e.agentId !== agentFilter) return false;
    if (kind === 'problems') return e.level === 'warning' || e.level === 'error';
    if (kind !== 'all') return e.kind === kind;
    return true;
  });
  const kinds = [...new Set(merged.map((e) => e.kind))].sort();

  useLayoutEffect(() => {
    const el = list.current;
    if (el && following) el.scrollTop = el.scrollHeight;
    if (following) setSeenCount(shown.length);
  }, [shown.length, following]);

  const onScroll = () => {
    const el = list.current;
    if (!el) return;
    const atEnd = el.scrollHeight - el.scrollTop - el.clientHeight <= FOLLOW_BAND_PX;
    setFollowing(atEnd);
    if (el.scrollTop <= 0) void loadOlder();
  };
  const newCount = Math.max(0, shown.length - seenCount);

  return (
    <div className="lab-card lab-feed">
      <div className="lab-card-head">
        <h3>{live ? 'Live activity' : 'Activity'}</h3>
        <div className="lab-header-actions">
          <select className="text-input lab-select" aria-label="Agent" value={agentFilter ?? ''} onChange={(e) => onAgentFilter(e.target.value || null)}>
            <option value="">All agents</option>
            {agents.map((a) => (
              <option key={a.id} value={a.id}>
                {a.name}
              </option>
            ))}
          </select>
          <select className="text-input lab-select" aria-label="Kind" value={kind} onChange={(e) => setKind(e.target.value)}>
            <option value="all">All activity</option>
            <option value="problems">Warnings &amp; errors</option>
            {kinds.map((k) => (
              <option key={k} value={k}>
                {humanize(k)}
              </option>
            ))}
          </select>
        </div>
      </div>
      {loadError && <p className="lab-error-text">Couldn't load this session's earlier activity ({loadError}). Showing events received live.</p>}
      <div className="lab-feed-list" ref={list} onScroll={onScroll}>
        {olderError && (
          <p className="lab-error-text">
            Couldn't load earlier events.{' '}
            <button className="link-button" onClick={() => void loadOlder()}>
              Retry
            </button>
          </p>
        )}
        {merged.length === 0 ? (
          <p className="lab-dim">{live ? 'Nothing has happened yet' : 'No activity recorded'}</p>
        ) : shown.length === 0 ? (
          <p className="lab-dim">
            No events match these filters.{' '}
            <button
              className="link-button"
              onClick={() => {
                setKind('all');
                onAgentFilter(null);
              }}
            >
              Clear filters
            </button>
          </p>
        ) : (
          <ul className="lab-rows">
            {shown.map((e) => (
              <EventRow key={e.id} event={e} agents={agents} />
            ))}
          </ul>
        )}
      </div>
      {!following && (
        <button
          className="ghost-button small lab-jump"
          onClick={() => {
            setFollowing(true);
          }}
        >
          Jump to latest{newCount > 0 ? ` · ${newCount} new` : ''}
        </button>
      )}
    </div>
  );
}
