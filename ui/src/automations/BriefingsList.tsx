// The briefings on Home: the two newest cards, their Markdown bodies folded to a fixed height, and
// Dismiss and "Ask about this" on each.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { Markdown } from '../chat/Markdown';
import { useChat } from '../chat/store';
import { errorMessage, EVENTS, invoke, subscribe } from '../ipc';
import { useClock } from '../lib/clock';
import { formatAgo } from '../lib/format';
import { openNotesLink } from '../projects/openTarget';
import { toast } from '../stores/toasts';
import { looksLikeMail } from './automationModel';
import { ActionIcon, MailIcon } from './icons';
import type { Briefing } from './types';
import { useAutomations } from './useAutomations';

import './automations.css';

export const BRIEFINGS_SHOWN = 2;
export const FOLDED_HEIGHT_PX = 132;

const newestFirst = (a: Briefing, b: Briefing) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0);

export function askAboutText(briefing: Briefing): string {
  return `About this briefing — “${briefing.title}”:\n\n${briefing.body}\n\nWhat stands out, and is there anything I should act on?`;
}

function BriefingCard({ briefing, automationName, now, onDismiss }: { briefing: Briefing; automationName: string | null; now: number; onDismiss: () => void }) {
  const body = useRef<HTMLDivElement>(null);
  const [long, setLong] = useState(false);
  const [open, setOpen] = useState(false);

  useLayoutEffect(() => {
    const el = body.current;
    if (el) setLong(el.scrollHeight > FOLDED_HEIGHT_PX + 1);
  }, [briefing.body]);

  const ask = () => {
    useChat
      .getState()
      .send({ text: askAboutText(briefing), navigate: true })
      .catch((failure: unknown) => toast.error("Couldn't start the chat", { description: errorMessage(failure) }));
  };

  return (
    <article className="briefing-card" aria-label={briefing.title}>
      <header className="briefing-head">
        <span className="briefing-icon">{looksLikeMail(briefing.title, automationName) ? <MailIcon /> : <ActionIcon type="askMivor" />}</span>
        <div className="briefing-heading">
          <h3 className="briefing-title">{briefing.title}</h3>
          <div className="briefing-meta">
            {automationName ? `${automationName} · ` : ''}
            {formatAgo(briefing.createdAt, now)}
          </div>
        </div>
        <button className="icon-button briefing-dismiss" aria-label="Dismiss briefing" title="Dismiss briefing" onClick={onDismiss}>
          ×
        </button>
      </header>
      <div ref={body} className={`briefing-body${long && !open ? ' folded' : ''}`} style={long && !open ? { maxHeight: FOLDED_HEIGHT_PX } : undefined}>
        <Markdown text={briefing.body} onLink={openNotesLink} />
      </div>
      <footer className="briefing-foot">
        {long && (
          <button className="link-button" onClick={() => setOpen(!open)}>
            {open ? 'Show less' : 'Show more'}
          </button>
        )}
        <span className="briefing-spacer" />
        <button className="ghost-button" onClick={onDismiss}>
          Dismiss
        </button>
        <button className="pill-button" onClick={ask}>
          Ask about this
        </button>
      </footer>
    </article>
  );
}

export function BriefingsList() {
  const [briefings, setBriefings] = useState<Briefing[]>([]);
  const automations = useAutomations((s) => s.automations);
  const now = useClock(60_000);

  useEffect(() => {
    let live = true;
    invoke('briefings_list').then(
      (list) => {
        if (!live || !Array.isArray(list)) return;
        setBriefings((current) => [...current, ...list.filter((b) => !current.some((c) => c.id === b.id))]);
        if (list.some((b) => b.automationId)) void useAutomations.getState().load();
      },
      () => {},
    );
    const off = subscribe<Briefing>(EVENTS.briefingReady, (briefing) => {
      if (!briefing || typeof briefing.id !== 'string') return;
      setBriefings((current) => (current.some((b) => b.id === briefing.id) ? current : [briefing, ...current]));
    });
    return () => {
      live = false;
      off();
    };
  }, []);

  const dismiss = (briefing: Briefing) => {
    setBriefings((current) => current.filter((b) => b.id !== briefing.id));
    invoke('briefing_dismiss', { id: briefing.id }).catch((failure: unknown) => {
      setBriefings((current) => (current.some((b) => b.id === briefing.id) ? current : [...current, briefing]));
      toast.error("Couldn't dismiss the briefing", { description: errorMessage(failure) });
    });
  };

  const shown = [...briefings].sort(newestFirst).slice(0, BRIEFINGS_SHOWN);
  if (shown.length === 0) return null;
  return (
    <section className="briefings" aria-label="Briefings">
      {shown.map((b) => (
        <BriefingCard
          key={b.id}
          briefing={b}
          now={now}
          automationName={automations.find((a) => a.id === b.automationId)?.name ?? null}
          onDismiss={() => dismiss(b)}
        />
      ))}
    </section>
  );
}
