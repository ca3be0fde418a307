// The Automations page: what runs when, the templates to start from and the activity of past runs.
import { useEffect, useMemo, useState } from 'react';
import { ConfirmDialog } from '../app/Dialog';
import { PopupMenu } from '../chat/PopupMenu';
import { Toggle } from '../settings/controls';
import { errorMessage } from '../ipc';
import { useClock } from '../lib/clock';
import { formatAgo, formatUntil } from '../lib/format';
import { useRouter } from '../stores/router';
import { useSettings } from '../stores/settings';
import { toast } from '../stores/toasts';
import { AutomationEditor } from './AutomationEditor';
import {
  actionsSummary,
  withLocaleTimes,
  fromTemplate,
  hasAlarm,
  nextUp,
  primaryAction,
  sortAutomations,
  templateKey,
  triggerSummary,
} from './automationModel';
import { ActionIcon } from './icons';
import type { Automation, AutomationLogEntry } from './types';
import { useAutomations } from './useAutomations';

import './automations.css';

const ACTIVITY_FIRST = 12;
const ACTIVITY_MORE = 20;

export function stateText(automation: Automation, now: number): string {
  if (!automation.enabled) return 'Paused';
  if (automation.nextRun) return `Next ${formatUntil(automation.nextRun, now, undefined, automation.nextRunLocal)}`;
  if (automation.trigger.type === 'onStartup') return 'Next launch';
  return '—';
}

export function lastRunText(automation: Automation, now: number): string {
  const run = automation.lastRun;
  if (!run) return "Hasn't run yet";
  const word = run.status === 'error' ? 'Failed' : run.status === 'skipped' ? 'Skipped' : 'Ran';
  return `${word} ${formatAgo(run.at, now)}`;
}

/** Runs an automation at once, with a toast that its outcome replaces. */
export async function runWithToast(automation: Automation): Promise<void> {
  const name = automation.name;
  const id = toast.show(`Running “${name}”…`, { durationMs: null });
  try {
    const run = await useAutomations.getState().runNow(automation.id);
    const description = run.message || undefined;
    if (run.status === 'error') toast.error(`“${name}” failed`, { id, description });
    else if (run.status === 'skipped') toast.warning(`“${name}” was skipped`, { id, description });
    else toast.success(`Ran “${name}”`, { id, description });
  } catch (failure) {
    toast.error(`Couldn't run “${name}”`, { id, description: errorMessage(failure) });
  }
}

function AutomationRow({ automation, now, onEdit, onDelete }: { automation: Automation; now: number; onEdit: () => void; onDelete: () => void }) {
  const toggle = (enabled: boolean) => {
    useAutomations
      .getState()
      .setEnabled(automation.id, enabled)
      .catch((failure: unknown) =>
        toast.error(enabled ? `Couldn't turn on “${automation.name}”` : `Couldn't pause “${automation.name}”`, {
          description: errorMessage(failure),
        }),
      );
  };
  const run = automation.lastRun;
  return (
    <li className={`automation-row${hasAlarm(automation) ? ' alarm' : ''}${automation.enabled ? '' : ' paused'}`} aria-label={automation.name}>
      <span className="automation-icon">
        <ActionIcon type={primaryAction(automation.actions)?.type ?? null} />
      </span>
      <div className="automation-text">
        <div className="automation-name">{automation.name}</div>
        <div className="automation-summary">
          {triggerSummary(automation.trigger)} · {actionsSummary(automation.actions)}
        </div>
        {run?.status === 'error' && run.message && <div className="automation-problem">{run.message}</div>}
      </div>
      <div className="automation-state">
        <div className="automation-next">{stateText(automation, now)}</div>
        <div className="automation-last" title={run ? run.message || run.status : undefined}>
          {lastRunText(automation, now)}
        </div>
      </div>
      <Toggle label={automation.enabled ? `Pause ${automation.name}` : `Turn on ${automation.name}`} checked={automation.enabled} onChange={toggle} />
      <PopupMenu
        label={`More for ${automation.name}`}
        button={<span aria-hidden="true">⋯</span>}
        entries={[
          { label: 'Run now', onSelect: () => void runWithToast(automation) },
          { label: 'Edit…', onSelect: onEdit },
          { label: 'Delete…', onSelect: onDelete, danger: true },
        ]}
      />
    </li>
  );
}

function Templates({ automations, onCustomize }: { automations: Automation[]; onCustomize: (a: Automation) => void }) {
  const templates = useAutomations((s) => s.templates);
  const status = useAutomations((s) => s.templatesStatus);
  const error = useAutomations((s) => s.templatesError);
  if (status === 'ready' && templates.length === 0) return null;

  const add = async (template: Automation) => {
    try {
      const stored = await useAutomations.getState().save(fromTemplate(template));
      toast.success(`Added “${stored.name}”`, {
        description: stored.nextRun
          ? `Next run ${formatUntil(stored.nextRun, Date.now(), undefined, stored.nextRunLocal)}`
          : triggerSummary(stored.trigger),
        action: { label: 'Customize', onClick: () => onCustomize(stored) },
      });
    } catch (failure) {
      toast.error("Couldn't add the template", { description: errorMessage(failure) });
    }
  };

  return (
    <section className="automations-section" aria-label="Templates">
      <h2 className="section-title">Templates</h2>
      <p className="section-hint">Ready-made routines. Add one, then make it yours.</p>
      {status === 'error' ? (
        <p className="field-note">
          Templates aren't available right now ({error}).{' '}
          <button className="link-button" onClick={() => void useAutomations.getState().loadTemplates(true)}>
            Retry
          </button>
        </p>
      ) : (
        <div className="template-grid">
          {templates.map((t) => {
            const key = templateKey(t);
            const added = automations.some((a) => a.template === key);
            return (
              <div key={key} className="template-card" aria-label={t.name}>
                <span className="automation-icon">
                  <ActionIcon type={primaryAction(t.actions)?.type ?? null} />
                </span>
                <div className="template-name">{t.name}</div>
                <div className="template-description">{t.description ? withLocaleTimes(t.description) : actionsSummary(t.actions)}</div>
                <div className="template-trigger">{triggerSummary(t.trigger)}</div>
                <button className="pill-button" disabled={added} onClick={() => void add(t)}>
                  {added ? 'Added' : 'Add'}
                </button>
              </div>
            );
          })}
        </div>
      )}
    </section>
  );
}

function ActivityEntry({ entry, now }: { entry: AutomationLogEntry; now: number }) {
  return (
    <li className="activity-entry">
      <span className={`activity-dot status-${entry.status}`} aria-label={entry.status} />
      <div className="activity-text">
        <div>
          {entry.automationName} — {entry.message}
        </div>
        {entry.details && <div className="activity-details">{entry.details}</div>}
      </div>
      <span className="activity-when">{formatAgo(entry.at, now)}</span>
    </li>
  );
}

function Activity({ now }: { now: number }) {
  const logs = useAutomations((s) => s.logs);
  const status = useAutomations((s) => s.logsStatus);
  const error = useAutomations((s) => s.logsError);
  const [shown, setShown] = useState(ACTIVITY_FIRST);
  let body;
  if (logs.length === 0 && (status === 'idle' || status === 'loading')) body = <p className="field-note">Loading…</p>;
  else if (logs.length === 0 && status === 'error') body = <p className="field-note">Couldn't load activity ({error}).</p>;
  else if (logs.length === 0) body = <p className="field-note">Nothing has run yet. Runs, results and errors will show up here.</p>;
  else
    body = (
      <>
        <ul className="activity-list">
          {logs.slice(0, shown).map((e) => (
            <ActivityEntry key={e.id} entry={e} now={now} />
          ))}
        </ul>
        {logs.length > shown && (
          <button className="link-button" onClick={() => setShown(shown + ACTIVITY_MORE)}>
            Show more
          </button>
        )}
      </>
    );
  return (
    <section className="automations-section" aria-label="Activity">
      <h2 className="section-title">Activity</h2>
      {body}
    </section>
  );
}

export function AutomationsPage() {
  const automations = useAutomations((s) => s.automations);
  const status = useAutomations((s) => s.status);
  const error = useAutomations((s) => s.error);
  const settingsLoaded = useSettings((s) => s.loaded);
  const closeToTray = useSettings((s) => s.settings.startup.closeToTray);
  const now = useClock(30_000);
  const [editing, setEditing] = useState<Automation | null | 'new'>(null);
  const [deleting, setDeleting] = useState<Automation | null>(null);

  useEffect(() => {
    const store = useAutomations.getState();
    void store.load();
    void store.loadTemplates();
    void store.loadLogs(true);
  }, []);

  const ordered = useMemo(() => sortAutomations(automations), [automations]);
  const active = automations.filter((a) => a.enabled).length;
  const next = nextUp(automations);

  const remove = (automation: Automation) => {
    setDeleting(null);
    useAutomations
      .getState()
      .remove(automation.id)
      .then(
        () => toast.success(`Deleted “${automation.name}”`),
        (failure: unknown) => toast.error("Couldn't delete the automation", { description: errorMessage(failure) }),
      );
  };

  let body;
  if (status === 'idle' || (status === 'loading' && automations.length === 0)) {
    body = (
      <ul className="automation-list" aria-busy="true">
        {[0, 1, 2].map((i) => (
          <li key={i} className="automation-row skeleton" />
        ))}
      </ul>
    );
  } else if (status === 'error' && automations.length === 0) {
    body = (
      <div className="empty-state">
        <h2>Couldn't load automations</h2>
        <p>{error || 'Something went wrong.'}</p>
        <button className="pill-button" onClick={() => void useAutomations.getState().load(true)}>
          Try again
        </button>
      </div>
    );
  } else if (automations.length === 0) {
    body = (
      <div className="empty-state">
        <h2>Nothing automated yet</h2>
        <p>Set a gentle alarm, a morning email briefing or a reminder to stretch. Start from scratch or pick a template below.</p>
      </div>
    );
  } else {
    body = (
      <ul className="automation-list">
        {ordered.map((a) => (
          <AutomationRow key={a.id} automation={a} now={now} onEdit={() => setEditing(a)} onDelete={() => setDeleting(a)} />
        ))}
      </ul>
    );
  }

  return (
    <div className="automations-page">
      <header className="page-header">
        <div>
          <h1 className="page-title">Automations</h1>
          <p className="page-subtitle">What Orvo does for you automatically — alarms, briefings and little routines.</p>
        </div>
        <button className="primary-button" onClick={() => setEditing('new')}>
          New automation
        </button>
      </header>
      <p className="automations-summary">
        {active > 0 ? `${active} active` : 'Nothing active'}
        {next && (
          <>
            {' · next: '}
            <strong>{next.name}</strong> {formatUntil(next.nextRun, now, undefined, next.nextRunLocal)}
          </>
        )}
      </p>
      {settingsLoaded && !closeToTray && (
        <div className="automations-tray-note">
          Automations run while Orvo is open. Turn on <em>Keep running in tray</em> so they keep working after you close the window.{' '}
          <button className="link-button" onClick={() => useRouter.getState().go({ name: 'settings', section: 'general' })}>
            Open Settings
          </button>
        </div>
      )}
      {body}
      <Templates automations={automations} onCustomize={(a) => setEditing(a)} />
      <Activity now={now} />
      {editing && <AutomationEditor automation={editing === 'new' ? null : editing} onClose={() => setEditing(null)} />}
      {deleting && (
        <ConfirmDialog
          title={`Delete “${deleting.name}”?`}
          description="It stops running and is removed. Its past activity stays in the log."
          confirmLabel="Delete"
          danger
          onConfirm={() => remove(deleting)}
          onCancel={() => setDeleting(null)}
        />
      )}
    </div>
  );
}
