import type { ReactNode } from 'react';
import { dragWindow } from '../shell';
import { useClaudeConnection } from '../claude/connection';
import { claudeChipText, useClaudeStatus } from '../claude/claudeStatus';
import { HOME_COMPOSER, useComposer } from '../chat/composer';
import { routeSection, useRouter, type Route } from '../stores/router';
import { ConversationList } from '../chat/ConversationList';
import { useTooltip } from './Tooltip';
import { BoltIcon, CollapseIcon, ExpandIcon, FolderIcon, GearIcon, HomeIcon, LockIcon, PlusIcon } from './Icons';
import markSvg from '../assets/mark.svg?raw';

function NavItem(props: { label: string; icon: ReactNode; current?: boolean; collapsed: boolean; primary?: boolean; onClick: () => void }) {
  const { handlers, tooltip } = useTooltip(props.collapsed ? props.label : null);
  return (
    <>
      <button
        className={`nav-item${props.primary ? ' primary' : ''}`}
        aria-current={props.current ? 'page' : undefined}
        aria-label={props.collapsed ? props.label : undefined}
        onClick={props.onClick}
        {...handlers}
      >
        {props.icon}
        {!props.collapsed && <span>{props.label}</span>}
      </button>
      {tooltip}
    </>
  );
}

function ClaudeChip({ collapsed }: { collapsed: boolean }) {
  const status = useClaudeStatus((s) => s.status);
  const loading = useClaudeStatus((s) => s.loading);
  const signingIn = useClaudeConnection((s) => s.signIn === 'opening' || s.signIn === 'waiting');
  const { tone, chip, tooltip } = claudeChipText(status, loading, signingIn);
  const tip = useTooltip(tooltip ?? (collapsed ? chip : null));
  return (
    <>
      <button
        className="claude-chip"
        aria-label={collapsed ? chip : undefined}
        aria-description={tooltip ?? undefined}
        onClick={() => useRouter.getState().go({ name: 'settings', section: 'claude' })}
        {...tip.handlers}
      >
        <span className={`tone-dot tone-${tone}`} />
        {!collapsed && <span>{chip}</span>}
      </button>
      {tip.tooltip}
    </>
  );
}

const SECTIONS: { label: string; route: Route; icon: ReactNode }[] = [
  { label: 'Home', route: { name: 'home' }, icon: <HomeIcon /> },
  { label: 'Projects', route: { name: 'projects' }, icon: <FolderIcon /> },
  { label: 'Automations', route: { name: 'automations' }, icon: <BoltIcon /> },
  { label: 'Vault', route: { name: 'vault' }, icon: <LockIcon /> },
];

// The mark's own file (the window icon is drawn from it too), put into the page's tree: shown as an image it
// would be a second SVG document, parsed and laid out apart from the page, for four rectangles. The markup is
// the bundle's own, fixed at build time.
function OrvoMark() {
  return <span className="sidebar-mark" aria-hidden="true" dangerouslySetInnerHTML={{ __html: markSvg }} />;
}

export function Sidebar() {
  const collapsed = useRouter((s) => s.sidebarCollapsed);
  const route = useRouter((s) => s.route);
  const { go, toggleSidebar } = useRouter.getState();
  const section = routeSection(route);

  return (
    <aside className={`sidebar${collapsed ? ' collapsed' : ''}`} data-collapsed={collapsed} aria-label="Sidebar">
      <div className="sidebar-top" onMouseDown={dragWindow}>
        <OrvoMark />
        {!collapsed && (
          <>
            <span className="sidebar-name">Orvo</span>
            <button className="icon-button" aria-label="Collapse sidebar" title="Collapse sidebar" onClick={toggleSidebar}>
              <CollapseIcon />
            </button>
          </>
        )}
      </div>
      <div className="nav">
        <NavItem
          label="New chat"
          primary
          collapsed={collapsed}
          icon={<PlusIcon />}
          onClick={() => {
            go({ name: 'home' });
            useComposer.getState().requestFocus(HOME_COMPOSER);
          }}
        />
        {SECTIONS.map((entry) => (
          <NavItem
            key={entry.label}
            label={entry.label}
            icon={entry.icon}
            collapsed={collapsed}
            current={section === entry.route.name}
            onClick={() => go(entry.route)}
          />
        ))}
      </div>
      {collapsed ? (
        <div className="sidebar-spacer" />
      ) : (
        <div className="sidebar-list">
          <ConversationList />
        </div>
      )}
      <div className="sidebar-bottom">
        <ClaudeChip collapsed={collapsed} />
        <NavItem
          label="Settings"
          icon={<GearIcon />}
          collapsed={collapsed}
          current={section === 'settings'}
          onClick={() => go({ name: 'settings' })}
        />
        {collapsed && <NavItem label="Expand sidebar" icon={<ExpandIcon />} collapsed onClick={toggleSidebar} />}
      </div>
    </aside>
  );
}
