// The lab workspace: its header with the session bar, the eight section tabs, and the chosen section,
// or the no-backend notice, the error state or a loading placeholder.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { errorMessage, invoke, isDesktopApp } from '../ipc';
import { toast } from '../stores/toasts';
import { tabIndexForKey } from '../lib/tabs';
import { ProjectMark } from '../projects/ProjectsPage';
import type { Project } from '../projects/projectModel';
import { useRouter } from '../stores/router';
import { isActiveSession, SECTIONS, sectionOf, sessionStatusTone, type SectionId } from './format';
import { LabDialogs } from './session/LabDialogs';
import { SessionBar } from './session/SessionBar';
import { AgentNetwork } from './sections/AgentNetwork';
import { BacktestingView } from './sections/Backtests';
import { LabDashboard } from './sections/Dashboard';
import { DataSourcesView } from './sections/dataSources/DataSourcesView';
import { splitRuntimeDetail } from './sections/dataSources/RuntimeCard';
import { LabOverview } from './sections/Overview';
import { ResearchView } from './sections/Research';
import { SessionsView } from './sections/Sessions';
import { StrategiesView } from './sections/Strategies';
import { closeLabSettings, closeStartSession, goTo, openLabSettings, openStartSession, useLab, useLabMount } from './useLab';
import type { RuntimeStatus } from './types';

import './lab.css';

export const LAB_SUBTITLE = 'Autonomous Quant Research Laboratory';
export const LAB_MISSION_STATEMENT =
  'Develop, research, backtest and validate a statistically robust, profitable swing trading strategy for US stocks and ETFs, with Supply & Demand as the primary technical foundation, supported by technical analysis, fundamentals, institutional positioning and rigorous risk management.';

function Section({ id, focus }: { id: SectionId; focus?: string }) {
  switch (id) {
    case 'overview':
      return <LabOverview focus={focus} />;
    case 'network':
      return <AgentNetwork focus={focus} />;
    case 'research':
      return <ResearchView focus={focus} />;
    case 'strategies':
      return <StrategiesView focus={focus} />;
    case 'backtesting':
      return <BacktestingView focus={focus} />;
    case 'dashboard':
      return <LabDashboard focus={focus} />;
    case 'sessions':
      return <SessionsView focus={focus} />;
    case 'data':
      return <DataSourcesView focus={focus} />;
  }
}

// A failed installer step reads "{step} failed (exit code 1): {cause}", after "The last set-up failed: " when a
// past start's: the banner leads with the cause, and the step with its exit code stays on the runtime card. A
// past set-up that stopped short has only the cause after that opening; the banner says it once.
const LAST_SETUP = /^The last set-up failed: /;
const FAILED_STEP = /^.*? failed \((?:exit code -?\d+|no exit code)\): /;

export function runtimeCause(headline: string): string {
  return headline.replace(LAST_SETUP, '').replace(FAILED_STEP, '') || headline;
}

/** The banner over every section but Data Sources while the research runtime isn't ready: one line, the first of
 *  the runtime's detail (its full output is on the Data Sources card). */
export function runtimeBannerText(runtime: RuntimeStatus): string {
  const detail = runtimeCause(splitRuntimeDetail(runtime.detail).headline);
  if (runtime.state === 'provisioning') return detail ? `Setting up the research runtime — ${detail}` : 'Setting up the research runtime…';
  if (runtime.state === 'error') return detail ? `The research runtime reported a problem: ${detail}` : 'The research runtime reported a problem.';
  return "The research runtime (Python) isn't set up yet — data sync, analyses and backtests need it.";
}

function RuntimeBanner({ runtime }: { runtime: RuntimeStatus }) {
  const [starting, setStarting] = useState(false);
  // "Set up" sets up, here; a failure is read on the Data Sources card, with its full output.
  const setUp = async () => {
    setStarting(true);
    try {
      useLab.getState().setRuntime(await invoke('lab_runtime_setup'));
    } catch (failure) {
      toast.error("Couldn't set up the research runtime", { description: errorMessage(failure) });
    } finally {
      setStarting(false);
    }
  };
  return (
    <div className={`lab-banner ${runtime.state === 'error' ? 'error' : 'warning'}`} role="status">
      <span>{runtimeBannerText(runtime)}</span>
      {runtime.state === 'error' ? (
        <>
          <button className="ghost-button small" disabled={starting} onClick={() => void setUp()}>
            {starting ? 'Setting up…' : 'Try setup again'}
          </button>
          <button className="ghost-button small" onClick={() => goTo('data', 'runtime')}>
            Open Data Sources
          </button>
        </>
      ) : (
        runtime.state !== 'provisioning' && (
          <button className="ghost-button small" disabled={starting} onClick={() => void setUp()}>
            {starting ? 'Setting up…' : 'Set up'}
          </button>
        )
      )}
    </div>
  );
}

function Tabs({ current }: { current: SectionId }) {
  const refs = useRef<(HTMLButtonElement | null)[]>([]);
  const active = useLab((s) => s.activeSession);
  const live = isActiveSession(active);
  const choose = (id: SectionId) => goTo(id);
  const onKey = (event: KeyboardEvent, index: number) => {
    const next = tabIndexForKey(event.key, index, SECTIONS.length);
    if (next < 0) return;
    event.preventDefault();
    choose(SECTIONS[next].id);
    refs.current[next]?.focus();
  };
  return (
    <div className="lab-tabs" role="tablist" aria-label="Lab sections">
      {SECTIONS.map((s, i) => (
        <button
          key={s.id}
          ref={(el) => {
            refs.current[i] = el;
          }}
          role="tab"
          aria-selected={s.id === current}
          tabIndex={s.id === current ? 0 : -1}
          className="lab-tab"
          onClick={() => choose(s.id)}
          onKeyDown={(e) => onKey(e, i)}
        >
          {s.label}
          {s.id === 'sessions' && live && active && <span className={`lab-dot live tone-${sessionStatusTone(active.status)}`} aria-label="Session active" />}
        </button>
      ))}
    </div>
  );
}

function Header({ project }: { project: Project }) {
  const desktop = isDesktopApp();
  const snapshot = useLab((s) => s.snapshot);
  const active = useLab((s) => s.activeSession);
  return (
    <div className="lab-header">
      <button className="ghost-button small lab-back" onClick={() => useRouter.getState().go({ name: 'projects' })}>
        Projects
      </button>
      <div className="lab-header-main">
        <div className="lab-title-row">
          <ProjectMark project={project} size="large" />
          <div>
            <h1 className="lab-title">{project.name.trim() || 'Trading'}</h1>
            <div className="lab-subtitle">{LAB_SUBTITLE}</div>
          </div>
        </div>
        <p className="lab-mission-statement">{LAB_MISSION_STATEMENT}</p>
      </div>
      {desktop && (
        <div className="lab-header-actions">
          {isActiveSession(active) && active ? (
            <SessionBar session={active} />
          ) : (
            snapshot && (
              <button className="primary-button" onClick={() => openStartSession()}>
                Start session
              </button>
            )
          )}
          <button className="icon-button" aria-label="Lab settings" title="Lab settings" disabled={!snapshot} onClick={openLabSettings}>
            <svg viewBox="0 0 24 24" width="18" height="18" aria-hidden="true">
              <path
                fill="currentColor"
                d="M19.4 13a7.6 7.6 0 0 0 0-2l2.1-1.6-2-3.5-2.5 1a7.4 7.4 0 0 0-1.7-1L15 3h-4l-.3 2.7a7.4 7.4 0 0 0-1.7 1l-2.5-1-2 3.5L6.6 11a7.6 7.6 0 0 0 0 2l-2.1 1.6 2 3.5 2.5-1a7.4 7.4 0 0 0 1.7 1L11 21h4l.3-2.7a7.4 7.4 0 0 0 1.7-1l2.5 1 2-3.5zM13 15.5A3.5 3.5 0 1 1 13 8.5a3.5 3.5 0 0 1 0 7z"
              />
            </svg>
          </button>
        </div>
      )}
    </div>
  );
}

function Panel({ section, focus }: { section: SectionId; focus?: string }) {
  const status = useLab((s) => s.status);
  const error = useLab((s) => s.error);
  const snapshot = useLab((s) => s.snapshot);
  const runtime = useLab((s) => s.runtime);
  if (!isDesktopApp()) {
    return (
      <div className="empty-state lab-no-backend">
        <h2>The research lab runs in the Orvo desktop app</h2>
        <p>This preview has no backend, so there is no live lab data to show — and Orvo never shows sample numbers in its place.</p>
      </div>
    );
  }
  if (snapshot) {
    return (
      <>
        {section !== 'data' && runtime && runtime.state !== 'ready' && <RuntimeBanner runtime={runtime} />}
        <Section id={section} focus={focus} />
      </>
    );
  }
  if (status === 'error') {
    return (
      <div className="empty-state">
        <h2>Couldn't reach the research lab</h2>
        <p>{error || "The lab backend didn't answer."}</p>
        <button className="pill-button" onClick={() => void useLab.getState().load()}>
          Try again
        </button>
      </div>
    );
  }
  return (
    <div className="empty-state">
      <div className="spinner" aria-label="Loading the lab" />
    </div>
  );
}

export function TradingWorkspace({ project, tab, focus }: { project: Project; tab?: string; focus?: string }) {
  const section = sectionOf(tab);
  useLabMount();
  useEffect(
    () => () => {
      closeStartSession();
      closeLabSettings();
    },
    [],
  );
  return (
    <div className="section-page lab-workspace" data-project-id={project.id}>
      <Header project={project} />
      <Tabs current={section} />
      <div className="lab-panel" role="tabpanel" aria-label={SECTIONS.find((s) => s.id === section)?.label}>
        <Panel section={section} focus={focus} />
      </div>
      {isDesktopApp() && <LabDialogs />}
    </div>
  );
}
