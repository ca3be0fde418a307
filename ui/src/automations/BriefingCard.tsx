// One briefing card: its Markdown body folded to a fixed height, and Dismiss and "Ask about this". Kept
// apart from the list, so Home loads the Markdown renderer only once there is a briefing to show.
import { useLayoutEffect, useRef, useState } from 'react';
import { Markdown } from '../chat/Markdown';
import { useChat } from '../chat/store';
import { errorMessage } from '../ipc';
import { formatAgo } from '../lib/format';
import { openNotesLink } from '../projects/openTarget';
import { toast } from '../stores/toasts';
import { looksLikeMail } from './automationModel';
import { ActionIcon, MailIcon } from './icons';
import type { Briefing } from './types';

export const FOLDED_HEIGHT_PX = 132;

export function askAboutText(briefing: Briefing): string {
  return `About this briefing — “${briefing.title}”:\n\n${briefing.body}\n\nWhat stands out, and is there anything I should act on?`;
}

const sameName = (a: string, b: string) => a.trim().toLocaleLowerCase() === b.trim().toLocaleLowerCase();

/** The body without a first heading that only says the title again: the card's header already does. */
export function shownBody(briefing: Briefing): string {
  const match = /^\s*#{1,6}\s+(.+?)\s*#*\s*(?:\n|$)/.exec(briefing.body);
  return match && sameName(match[1], briefing.title) ? briefing.body.slice(match[0].length).replace(/^\s*\n/, '') : briefing.body;
}

/** The line under the title: the automation's name unless it is the title, and how long ago. */
export function briefingMeta(briefing: Briefing, automationName: string | null, now: number): string {
  const ago = formatAgo(briefing.createdAt, now);
  return automationName && !sameName(automationName, briefing.title) ? `${automationName} · ${ago}` : ago;
}

export function BriefingCard({ briefing, automationName, now, onDismiss }: { briefing: Briefing; automationName: string | null; now: number; onDismiss: () => void }) {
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
          <div className="briefing-meta">{briefingMeta(briefing, automationName, now)}</div>
        </div>
        <button className="icon-button briefing-dismiss" aria-label="Dismiss briefing" title="Dismiss briefing" onClick={onDismiss}>
          ×
        </button>
      </header>
      <div ref={body} className={`briefing-body${long && !open ? ' folded' : ''}`} style={long && !open ? { maxHeight: FOLDED_HEIGHT_PX } : undefined}>
        <Markdown text={shownBody(briefing)} onLink={openNotesLink} />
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
