// The dialog that starts a research session: mission, maximum duration, name, the agents' settings, the
// Claude connection note, open set-up steps, and the API-key billing consent when the core asks for it.
import { useEffect, useRef, useState } from 'react';
import { Modal } from '../../app/Dialog';
import { clockTime } from '../../lib/format';
import { errorMessage, invoke, IpcError } from '../../ipc';
import { useRouter } from '../../stores/router';
import { useSettings } from '../../stores/settings';
import { toast } from '../../stores/toasts';
import { isActiveSession, isSelfTest, modelName, sessionStatusLabel } from '../format';
import { closeStartSession, goTo, openLabSettings, useLab, useStartSessionDialog } from '../useLab';
import type { Mission, SessionLength } from '../types';
import { EFFORT_LABELS } from './settingsModel';
import { lengthLabel, SESSION_LENGTHS } from './sessionModel';
import { SetupActionButton } from './SetupActionButton';

export const NAME_MAX = 80;

export type StartErrorKind = 'active' | 'api_setting' | 'runtime' | 'model' | 'claude' | 'generic';

/** The kind of a start failure by its code (the consent code is handled before this). */
export function startErrorKind(code: string): StartErrorKind {
  if (code === 'session_active') return 'active';
  const c = code.toLowerCase();
  if (/runtime|python|worker/.test(c)) return 'runtime';
  if (c.includes('model')) return 'model';
  if (/auth|login|claude|subscription|sign/.test(c)) return 'claude';
  return 'generic';
}

/** "Ends by" time: "today HH:MM", "tomorrow HH:MM" or a short weekday, day, month and time. */
export function endsBy(now: number, seconds: number): string {
  const end = new Date(now + seconds * 1000);
  const today = new Date(now);
  const tomorrow = new Date(today.getFullYear(), today.getMonth(), today.getDate() + 1);
  if (end.toDateString() === today.toDateString()) return `today ${clockTime(end)}`;
  if (end.toDateString() === tomorrow.toDateString()) return `tomorrow ${clockTime(end)}`;
  const day = new Intl.DateTimeFormat('en-GB', { weekday: 'short', day: 'numeric', month: 'short' }).format(end);
  return `${day} ${clockTime(end)}`;
}

interface StartError {
  kind: StartErrorKind;
  message: string;
}

const ERROR_TITLES: Record<StartErrorKind, string> = {
  active: 'A session is already running',
  api_setting: 'API-key sessions are turned off',
  runtime: "The research runtime isn't ready",
  claude: 'Claude Code needs attention',
  model: "The model isn't available",
  generic: "Couldn't start the session",
};

// The duration choice survives closing and opening the dialog; the rest starts anew each time.
let rememberedLength: Exclude<SessionLength, 'test'> = '1h';

function MissionChoice({ mission, selected, onSelect }: { mission: Mission; selected: boolean; onSelect: () => void }) {
  return (
    <label className={`lab-mission-choice${selected ? ' selected' : ''}`}>
      <input type="radio" name="lab-mission" checked={selected} onChange={onSelect} />
      <span>
        <strong>{mission.name}</strong>
        {!isSelfTest(mission.id) && (
          <>
            <span className="lab-dim"> {mission.objective}</span>
            <span className="lab-faint">
              {' '}
              {(mission.markets ?? []).join(', ')} · {(mission.objectives ?? []).length} objectives
            </span>
          </>
        )}
      </span>
    </label>
  );
}

function Dialog({ requestedMission }: { requestedMission: string | null }) {
  const snapshot = useLab((s) => s.snapshot);
  const active = useLab((s) => s.activeSession);
  const runtime = useLab((s) => s.runtime);
  const claudeMode = useSettings((s) => s.settings.claude?.mode ?? 'none');
  const [missions, setMissions] = useState<Mission[]>(() => snapshot?.missions ?? []);
  const [missionsError, setMissionsError] = useState<string | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [length, setLength] = useState(rememberedLength);
  const [name, setName] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<StartError | null>(null);
  const [consentShown, setConsentShown] = useState(false);
  const [consent, setConsent] = useState(false);
  const [selfTestsOpen, setSelfTestsOpen] = useState<boolean | null>(null);
  const consentRef = useRef<HTMLDivElement>(null);
  const [now] = useState(() => Date.now());

  useEffect(() => {
    let live = true;
    invoke('lab_missions').then(
      (list) => {
        if (!live || !Array.isArray(list)) return;
        setMissions(list);
        setMissionsError(null);
      },
      (failure: unknown) => {
        if (live) setMissionsError(errorMessage(failure));
      },
    );
    return () => {
      live = false;
    };
  }, []);

  const research = missions.filter((m) => !isSelfTest(m.id));
  const selfTests = missions.filter((m) => isSelfTest(m.id));
  useEffect(() => {
    setSelected((current) => {
      if (requestedMission && missions.some((m) => m.id === requestedMission)) return requestedMission;
      if (current && missions.some((m) => m.id === current)) return current;
      return research[0]?.id ?? null;
    });
  }, [missions, requestedMission]);

  useEffect(() => {
    if (consentShown) consentRef.current?.scrollIntoView?.({ block: 'nearest' });
  }, [consentShown]);

  const chooseLength = (id: typeof length) => {
    rememberedLength = id;
    setLength(id);
  };
  const leave = (go: () => void) => {
    closeStartSession();
    go();
  };

  const sessionActive = isActiveSession(active);
  const canStart = !!selected && !sessionActive && !(consentShown && !consent) && !busy;

  const start = async () => {
    if (busy || !selected) return;
    setBusy(true);
    setError(null);
    const trimmed = name.trim();
    const input: { missionId: string; duration: typeof length; name: string | null; confirmApiBilling?: boolean } = {
      missionId: selected,
      duration: length,
      name: trimmed || null,
    };
    if (consentShown) input.confirmApiBilling = consent;
    try {
      const started = await invoke('lab_session_start', { input });
      const lab = useLab.getState();
      lab.applySession(started);
      void lab.refreshSnapshot();
      toast.success('Research session started', { description: `${started.name} · up to ${lengthLabel(length)}` });
      closeStartSession();
      goTo('sessions');
    } catch (failure) {
      const code = failure instanceof IpcError ? failure.code : 'error';
      const message = errorMessage(failure);
      if (code === 'api_mode_requires_consent') {
        if (consentShown && consent) setError({ kind: 'api_setting', message });
        else setConsentShown(true);
      } else {
        const kind = startErrorKind(code);
        if (kind === 'active') void useLab.getState().refreshSnapshot();
        setError({ kind, message });
      }
    } finally {
      setBusy(false);
    }
  };

  const settings = snapshot?.settings;
  const overrides = Object.values(settings?.agentOverrides ?? {}).filter((o) => (o?.model ?? null) !== null || (o?.effort ?? null) !== null).length;
  const parallel = settings?.maxParallelAgents ?? 1;
  const openSetup = (snapshot?.setup ?? []).filter((i) => i.required && !i.done);
  const runtimeNotReady = runtime && runtime.state !== 'ready';
  const setupMentionsRuntime = (snapshot?.setup ?? []).some((i) => i.id === 'runtime' && !i.done && i.required);
  const selfTestGroupOpen = selfTestsOpen ?? (research.length === 0 || (selected !== null && isSelfTest(selected)));
  const lengthSecs = SESSION_LENGTHS.find((l) => l.id === length)?.seconds ?? 3600;

  return (
    <Modal
      title="Start a research session"
      onClose={closeStartSession}
      locked={busy}
      wide
      footer={
        <>
          <span className="lab-dim lab-footer-note">One session runs at a time. You can pause or stop it anytime.</span>
          <button className="ghost-button" onClick={closeStartSession} disabled={busy}>
            Cancel
          </button>
          <button className="primary-button" disabled={!canStart} onClick={() => void start()}>
            {consentShown ? 'Start — bill my API key' : 'Start session'}
          </button>
        </>
      }
    >
      <div className="lab-start">
        <section>
          <h4>Mission</h4>
          {missions.length === 0 && missionsError && <p className="lab-error-text">Couldn't load the missions: {missionsError}</p>}
          {missions.length === 0 && !missionsError && <p className="lab-dim">No missions found. The lab's mission files are missing from this installation.</p>}
          {research.map((m) => (
            <MissionChoice key={m.id} mission={m} selected={selected === m.id} onSelect={() => setSelected(m.id)} />
          ))}
          {selfTests.length > 0 && (
            <div className="lab-selftests">
              <button className="link-button" aria-expanded={selfTestGroupOpen} onClick={() => setSelfTestsOpen(!selfTestGroupOpen)}>
                Infrastructure self-test
              </button>
              <span className="lab-faint"> Checks the lab's infrastructure end to end — not a research run.</span>
              {selfTestGroupOpen &&
                selfTests.map((m) => <MissionChoice key={m.id} mission={m} selected={selected === m.id} onSelect={() => setSelected(m.id)} />)}
            </div>
          )}
        </section>
        <section>
          <h4>Maximum duration</h4>
          <div className="lab-choice-list" role="radiogroup" aria-label="Maximum duration">
            {SESSION_LENGTHS.map((l) => (
              <button key={l.id} role="radio" aria-checked={length === l.id} className="lab-choice" onClick={() => chooseLength(l.id)}>
                {l.label}
              </button>
            ))}
          </div>
          <p className="lab-dim">Ends by {endsBy(now, lengthSecs)} at the latest. Pausing extends the deadline; waiting for a usage limit doesn't.</p>
        </section>
        <section>
          <label className="field-label block">
            Name (optional)
            <input
              className="text-input"
              value={name}
              maxLength={NAME_MAX}
              placeholder="e.g. S&D threshold study"
              onChange={(e) => setName(e.target.value.slice(0, NAME_MAX))}
            />
          </label>
        </section>
        <section>
          <div className="lab-card-head">
            <h4>Agents</h4>
            <button className="link-button" onClick={() => leave(openLabSettings)}>
              Change
            </button>
          </div>
          {settings && (
            <p>
              {modelName(settings.model)} · {EFFORT_LABELS[settings.effort] ?? settings.effort} effort
              <span className="lab-dim">
                {' '}
                {parallel === 1 ? 'Up to 1 agent at a time' : `Up to ${parallel} agents at a time`}
                {overrides > 0 ? ` · ${overrides} with their own model or effort` : ''}
              </span>
            </p>
          )}
          <p className="lab-faint">The model is never switched without a visible record.</p>
        </section>
        <section className="lab-start-note">
          {claudeMode === 'apiKey' ? (
            <p>
              <strong>Orvo is connected to Claude with an API key</strong> — the agents' runs would be billed per token to that key.{' '}
              <button className="link-button" onClick={() => leave(() => useRouter.getState().go({ name: 'settings', section: 'claude' }))}>
                Switch in Settings → Claude
              </button>
            </p>
          ) : claudeMode === 'none' ? (
            <p>
              <strong>Claude isn't connected yet</strong>{' '}
              <button className="link-button" onClick={() => leave(() => useRouter.getState().go({ name: 'settings', section: 'claude' }))}>
                Connect it in Settings → Claude
              </button>
            </p>
          ) : (
            <p className="lab-dim">Runs use your Claude subscription. When a usage limit is reached the session waits and continues after the reset.</p>
          )}
        </section>
        {openSetup.length > 0 && (
          <section>
            <h4>Not set up yet</h4>
            <ul className="lab-rows">
              {openSetup.map((item) => (
                <li key={item.id} className="lab-row">
                  <span>
                    {item.label} <span className="lab-dim">{item.detail}</span>
                  </span>
                  <SetupActionButton item={item} before={closeStartSession} />
                </li>
              ))}
            </ul>
            <p className="lab-dim">Agents can't use what isn't set up — fix these first for a meaningful session.</p>
          </section>
        )}
        {runtimeNotReady && !setupMentionsRuntime && (
          <section className="lab-row">
            <span className="lab-dim">
              The research runtime isn't ready ({runtime?.detail || runtime?.state || 'unknown'}). Data sync, analyses and backtests need it.
            </span>
            <button className="ghost-button small" onClick={() => leave(() => goTo('data', 'runtime'))}>
              Set it up
            </button>
          </section>
        )}
        {sessionActive && active && (
          <section className="lab-row">
            <span>
              A session is already running — {active.name} {active.id} · {sessionStatusLabel(active.status)}. Only one session runs at a time.
            </span>
            <button className="ghost-button small" onClick={() => leave(() => goTo('sessions'))}>
              Open live session
            </button>
          </section>
        )}
        {consentShown && (
          <div className="lab-consent" ref={consentRef}>
            <strong>This session would be billed to your API key</strong>
            <label>
              <input type="checkbox" checked={consent} onChange={(e) => setConsent(e.target.checked)} /> I understand — bill this session to my API key
            </label>
          </div>
        )}
        {error && <StartErrorPanel error={error} leave={leave} />}
      </div>
    </Modal>
  );
}

function StartErrorPanel({ error, leave }: { error: StartError; leave: (go: () => void) => void }) {
  const claudeSettings = () => leave(() => useRouter.getState().go({ name: 'settings', section: 'claude' }));
  return (
    <div className="lab-banner error lab-start-error" role="alert">
      <div>
        <strong>{ERROR_TITLES[error.kind]}</strong>
        {error.kind === 'api_setting' ? (
          <p>Turn on “Allow API-key mode” in lab settings first, or switch Orvo to your Claude subscription.</p>
        ) : (
          <p>{error.message}</p>
        )}
      </div>
      <div className="lab-header-actions">
        {error.kind === 'active' && (
          <button className="ghost-button small" onClick={() => leave(() => goTo('sessions'))}>
            Open live session
          </button>
        )}
        {error.kind === 'api_setting' && (
          <>
            <button className="ghost-button small" onClick={claudeSettings}>
              Claude settings
            </button>
            <button className="ghost-button small" onClick={() => leave(openLabSettings)}>
              Open lab settings
            </button>
          </>
        )}
        {error.kind === 'runtime' && (
          <button className="ghost-button small" onClick={() => leave(() => goTo('data', 'runtime'))}>
            Open Data Sources
          </button>
        )}
        {error.kind === 'claude' && (
          <button className="ghost-button small" onClick={claudeSettings}>
            Open Claude settings
          </button>
        )}
        {error.kind === 'model' && (
          <button className="ghost-button small" onClick={() => leave(openLabSettings)}>
            Open lab settings
          </button>
        )}
      </div>
    </div>
  );
}

/** Mounted with the workspace; shows the dialog while it is open, afresh at every opening. */
export function StartSessionDialog() {
  const open = useStartSessionDialog((s) => s.open);
  const missionId = useStartSessionDialog((s) => s.missionId);
  if (!open) return null;
  return <Dialog requestedMission={missionId} />;
}

/** Forgets the remembered duration; for tests. */
export function resetStartDialog(): void {
  rememberedLength = '1h';
}
