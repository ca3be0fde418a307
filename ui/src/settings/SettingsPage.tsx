// The settings route: a navigation column of groups and the chosen group's panels, stacked.
import { useEffect, useRef, type ReactNode } from 'react';
import { useTooltip } from '../app/Tooltip';
import { ClaudeSettingsPanel } from '../claude/ClaudeSettingsPanel';
import { CreditsSettingsPanel } from '../cloud/CreditsSettingsPanel';
import { useClaudeStatus } from '../claude/claudeStatus';
import { DevicesSettingsPanel } from '../devices/DevicesSettingsPanel';
import { useRouter } from '../stores/router';
import { AboutSettingsPanel, GeneralSettingsPanel, NotificationSettingsPanel } from './generalPanels';
import { ChannelsSettingsPanel } from './ChannelsSettingsPanel';
import { DataSettingsPanel } from './DataSettingsPanel';
import { IntegrationsSettingsPanel } from './IntegrationsSettingsPanel';
import { AppearanceSettingsPanel, PersonalitySettingsPanel } from './orvoPanels';
import { PermissionSettingsPanel } from './PermissionSettingsPanel';
import { ShortcutSettingsPanel } from './ShortcutSettingsPanel';
import { VoiceSettingsPanel } from './VoiceSettingsPanel';
import './settings.css';

const PANELS: Record<string, () => ReactNode> = {
  claude: () => <ClaudeSettingsPanel />,
  credits: () => <CreditsSettingsPanel />,
  general: () => <GeneralSettingsPanel />,
  notifications: () => <NotificationSettingsPanel />,
  about: () => <AboutSettingsPanel />,
  personality: () => <PersonalitySettingsPanel />,
  appearance: () => <AppearanceSettingsPanel />,
  shortcuts: () => <ShortcutSettingsPanel />,
  permissions: () => <PermissionSettingsPanel />,
  data: () => <DataSettingsPanel />,
  devices: () => <DevicesSettingsPanel />,
  channels: () => <ChannelsSettingsPanel />,
  integrations: () => <IntegrationsSettingsPanel />,
  voice: () => <VoiceSettingsPanel />,
};

const icon = (d: string) => (
  <svg viewBox="0 0 24 24" width="18" height="18" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
    <path d={d} />
  </svg>
);

export interface SettingsGroup {
  id: string;
  label: string;
  panels: string[];
  icon: ReactNode;
  apart?: boolean;
}

export const SETTINGS_GROUPS: SettingsGroup[] = [
  { id: 'general', label: 'General', panels: ['claude', 'credits', 'general', 'notifications', 'about'], icon: icon('M4 6h16M4 12h16M4 18h10') },
  { id: 'orvo', label: 'Orvo', panels: ['personality', 'voice', 'appearance'], icon: icon('M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18zM9 10h.01M15 10h.01M9 15c1.5 1.3 4.5 1.3 6 0') },
  { id: 'shortcuts', label: 'Shortcuts', panels: ['shortcuts'], icon: icon('M3 7h18v10H3zM7 11h.01M11 11h.01M15 11h.01M8 14h8') },
  { id: 'permissions', label: 'Permissions', panels: ['permissions'], icon: icon('M12 3l8 3v6c0 5-3.5 8-8 9-4.5-1-8-4-8-9V6z'), apart: true },
  { id: 'data', label: 'Data', panels: ['data'], icon: icon('M4 6c0-1.7 3.6-3 8-3s8 1.3 8 3-3.6 3-8 3-8-1.3-8-3zM4 6v12c0 1.7 3.6 3 8 3s8-1.3 8-3V6M4 12c0 1.7 3.6 3 8 3s8-1.3 8-3') },
  { id: 'connectors', label: 'Connectors', panels: ['devices', 'channels', 'integrations'], icon: icon('M9 7V3M15 7V3M7 7h10v4a5 5 0 0 1-10 0zM12 16v5') },
];

export function availablePanels(group: SettingsGroup): string[] {
  return group.panels.filter((panel) => panel in PANELS);
}

/** The group shown for a section (a group id or a panel id), and the panel to scroll to, if any. */
export function resolveSection(section: string | undefined): { group: SettingsGroup; panel: string | null } {
  const byId = SETTINGS_GROUPS.find((g) => g.id === section);
  if (byId) return { group: byId, panel: null };
  const byPanel = SETTINGS_GROUPS.find((g) => section !== undefined && g.panels.includes(section));
  if (byPanel) return { group: byPanel, panel: section! };
  return { group: SETTINGS_GROUPS[0], panel: null };
}

function NavItem({ group, current, attention }: { group: SettingsGroup; current: boolean; attention: boolean }) {
  const label = useRef<HTMLSpanElement>(null);
  // The label is hidden in a narrow window; only then does the item need its name beside it.
  const { handlers, tooltip } = useTooltip(group.label, { label });
  return (
    <>
      <button
        className={`settings-nav-item${group.apart ? ' apart' : ''}`}
        aria-current={current ? 'page' : undefined}
        aria-label={group.label}
        onClick={() => useRouter.getState().go({ name: 'settings', section: group.id })}
        {...handlers}
      >
        {group.icon}
        <span className="settings-nav-label" ref={label}>
          {group.label}
        </span>
        {attention && <span className="tone-dot tone-warning" aria-label="Needs attention" />}
      </button>
      {tooltip}
    </>
  );
}

export function SettingsPage({ section }: { section?: string }) {
  const { group, panel } = resolveSection(section);
  const status = useClaudeStatus((s) => s.status);
  const scroller = useRef<HTMLDivElement>(null);

  useEffect(() => useClaudeStatus.getState().ensureLoaded(), []);

  useEffect(() => {
    const target = panel ? document.getElementById(`settings-${panel}`) : null;
    if (target) target.scrollIntoView({ block: 'start' });
    else scroller.current?.scrollTo({ top: 0 });
  }, [group.id, panel, section]);

  return (
    <div className="settings-page">
      <nav className="settings-nav" aria-label="Settings">
        <h1 className="page-title">Settings</h1>
        {SETTINGS_GROUPS.filter((g) => availablePanels(g).length > 0).map((g) => (
          <NavItem key={g.id} group={g} current={g.id === group.id} attention={g.id === 'general' && !!status && !status.ready} />
        ))}
      </nav>
      <div className="settings-content" ref={scroller}>
        <div className="settings-column">
          {availablePanels(group).map((id) => (
            <div key={id}>{PANELS[id]()}</div>
          ))}
        </div>
      </div>
    </div>
  );
}
