// The briefings on Home: the two newest cards, Dismiss and "Ask about this" on each. The cards, which
// bring the Markdown renderer, load when there is one to show.
import { lazy, Suspense, useEffect, useState } from 'react';
import { errorMessage, EVENTS, invoke, subscribe } from '../ipc';
import { useClock } from '../lib/clock';
import { toast } from '../stores/toasts';
import type { Briefing } from './types';
import { useAutomations } from './useAutomations';

import './automations.css';

const BriefingCard = lazy(() => import('./BriefingCard').then((m) => ({ default: m.BriefingCard })));

export const BRIEFINGS_SHOWN = 2;

const newestFirst = (a: Briefing, b: Briefing) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0);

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
      <Suspense fallback={null}>
        {shown.map((b) => (
          <BriefingCard
            key={b.id}
            briefing={b}
            now={now}
            automationName={automations.find((a) => a.id === b.automationId)?.name ?? null}
            onDismiss={() => dismiss(b)}
          />
        ))}
      </Suspense>
    </section>
  );
}
