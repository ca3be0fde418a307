import { lazy, Suspense, useEffect, useRef } from 'react';
import { HomeDropTarget } from '../chat/DropZone';
import { greetOwner, useClock } from '../lib/clock';
import { useChat } from '../chat/store';
import { billingDescription, claudeStatusLine, useClaudeStatus } from '../claude/claudeStatus';
import { HOME_COMPOSER, useComposer } from '../chat/composer';
import { useRouter } from '../stores/router';
import { useSettings } from '../stores/settings';
import { useAppInfo } from '../settings/panelHelpers';
import { Avatar } from './Avatar';
import { toggle } from '../voice/voiceEngine';
import { Composer } from '../chat/Composer';
import { useWindowSize } from './useWindowSize';
import './home.css';

// The briefing cards bring the Markdown renderer, so they load apart from the window's first script.
const BriefingsList = lazy(() => import('../automations/BriefingsList').then((m) => ({ default: m.BriefingsList })));

/** The home avatar: 0.44 of the height, at most 380 and the height less 440, at least 140, times the scale. */
export function homeAvatarSize(windowHeight: number, avatarScale: number | undefined): number {
  const base = Math.max(140, Math.min(0.44 * windowHeight, 380, windowHeight - 440));
  const scale = Math.min(1.2, Math.max(0.8, Number.isFinite(avatarScale) && avatarScale ? avatarScale : 1));
  return Math.round(base * scale);
}

export function homeHeadline(now: Date, profileName: string): string {
  return greetOwner(now, profileName);
}

const SUGGESTIONS: { label: string; text: string; fillOnly?: boolean }[] = [
  { label: 'Plan my day', text: "Help me plan my day. Ask me what's on my plate if you need to." },
  { label: 'What can you do?', text: 'What can you do for me on this computer?' },
  { label: 'Summarize my projects', text: 'Give me a short summary of my projects and what needs my attention next.' },
  { label: 'Draft an email', text: 'Draft an email to ', fillOnly: true },
];

function ClaudeStatusLine() {
  const status = useClaudeStatus((s) => s.status);
  const error = useClaudeStatus((s) => s.error);
  if (!status && !error) return <div className="status-line">Checking your Claude connection…</div>;
  if (status?.ready) {
    const billing = billingDescription(status);
    return (
      <div className="status-line">
        <span className="status-ready">
          <span className="tone-dot tone-success" />
          {billing ? `Ready · ${billing}` : 'Ready'}
        </span>
        <span className="status-hint">Click Orvo to talk, or type below</span>
      </div>
    );
  }
  return (
    <div className="status-line">
      {/* The core's own sentence names the buttons of the Claude settings; here there is only the one below. */}
      <span>{claudeStatusLine(status, error, { coreMessage: false })}</span>
      <button className="pill-button" onClick={() => useRouter.getState().go({ name: 'settings', section: 'claude' })}>
        Connect Claude to start
      </button>
    </div>
  );
}

/** Start-up found a folder it cannot write: the desktop notification may not have been seen, so Home tells it too. */
export function UnwritableFolderBanner() {
  const notice = useAppInfo().info?.unwritableFolder;
  if (!notice) return null;
  return (
    <div className="home-banner" role="alert">
      <strong>Orvo can't save your changes</strong>
      <span>{notice.message}</span>
    </div>
  );
}

/** The runtime folder was refused, so nothing a second start or a file manager hands over reaches this window. */
export function RuntimeFolderBanner() {
  const notice = useAppInfo().info?.runtimeFolder;
  if (!notice) return null;
  return (
    <div className="home-banner" role="alert">
      <strong>Files opened with Orvo can't reach it</strong>
      <span>{notice.message}</span>
    </div>
  );
}

// The staggered entrance plays on the first visit after the page loads only.
let shownBefore = false;

export function HomePage() {
  const { height } = useWindowSize();
  const avatarScale = useSettings((s) => s.settings.appearance.avatarScale);
  const profileName = useSettings((s) => s.settings.profile.name);
  const now = useClock(300_000);
  const animate = useRef(!shownBefore).current;

  useEffect(() => {
    shownBefore = true;
    useClaudeStatus.getState().ensureLoaded();
  }, []);

  const part = (index: number) =>
    animate ? { className: 'rise', style: { animationDelay: `${0.12 + 0.05 * index}s` } } : { className: '', style: undefined };

  const suggest = (s: (typeof SUGGESTIONS)[number]) => {
    if (s.fillOnly) {
      useComposer.getState().fill(HOME_COMPOSER, s.text);
      return;
    }
    useChat
      .getState()
      .send({ text: s.text, source: 'text', model: useComposer.getState().model })
      .catch(() => {});
  };

  const size = homeAvatarSize(height, avatarScale);
  return (
    <div className="home">
      <div className="home-column">
        <UnwritableFolderBanner />
        <RuntimeFolderBanner />
        <div className="home-hero">
          <div {...part(0)}>
            <button type="button" className="home-avatar-button" aria-label="Talk to Orvo" onClick={() => toggle()}>
              <Avatar size={size} className="home-avatar" />
            </button>
          </div>
          <h1 className={`home-headline ${part(1).className}`} style={part(1).style}>
            {homeHeadline(new Date(now), profileName)}
          </h1>
          <div {...part(2)}>
            <ClaudeStatusLine />
          </div>
          <div className={`suggestions ${part(3).className}`} style={part(3).style}>
            {SUGGESTIONS.map((s) => (
              <button key={s.label} className="chip" onClick={() => suggest(s)}>
                {s.label}
              </button>
            ))}
          </div>
        </div>
        <Suspense fallback={null}>
          <BriefingsList />
        </Suspense>
        <div className={`home-composer ${part(4).className}`} style={part(4).style}>
          <Composer conversationId={null} autoFocus />
        </div>
      </div>
      <HomeDropTarget composerKey={HOME_COMPOSER} />
    </div>
  );
}
