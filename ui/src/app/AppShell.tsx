// The main window around the screens: sidebar, title bar and the cross-fading routed page.
import { lazy, Suspense, useEffect, useRef, useState, type ReactNode } from 'react';
import { routeKey, useRouter, type Route } from '../stores/router';
import { HomePage } from './HomePage';
import { Sidebar } from './Sidebar';
import { TitleBar } from './TitleBar';

// Home comes with the window; every other screen is its own chunk, loaded when it is first opened.
const ChatPage = lazy(() => import('../chat/ChatPage').then((m) => ({ default: m.ChatPage })));
const ProjectsPage = lazy(() => import('../projects/ProjectsPage').then((m) => ({ default: m.ProjectsPage })));
const ProjectPage = lazy(() => import('../projects/ProjectPage').then((m) => ({ default: m.ProjectPage })));
const AutomationsPage = lazy(() =>
  import('../automations/AutomationsPage').then((m) => ({ default: m.AutomationsPage })),
);
const VaultPage = lazy(() => import('../vault/VaultPage').then((m) => ({ default: m.VaultPage })));
const SettingsPage = lazy(() => import('../settings/SettingsPage').then((m) => ({ default: m.SettingsPage })));

export const SIDEBAR_COLLAPSE_WIDTH = 980;
const PAGE_OUT_MS = 120;

function pageFor(route: Route): ReactNode {
  switch (route.name) {
    case 'home':
      return <HomePage />;
    case 'chat':
      return <ChatPage conversationId={route.conversationId} />;
    case 'projects':
      return <ProjectsPage />;
    case 'project':
      return <ProjectPage projectId={route.projectId} tab={route.tab} focus={route.focus} />;
    case 'automations':
      return <AutomationsPage />;
    case 'vault':
      return <VaultPage />;
    case 'settings':
      return <SettingsPage section={route.section} />;
  }
}

interface Shown {
  key: string;
  route: Route;
  leaving: boolean;
}

/** Notes on the web console when home has first been painted; the start-up benchmark waits for it. */
function useHomePaintedNote(route: Route): void {
  const noted = useRef(false);
  useEffect(() => {
    if (noted.current || route.name !== 'home') return;
    noted.current = true;
    requestAnimationFrame(() => setTimeout(() => console.info('orvo: home painted')));
  }, [route]);
}

function RoutedPage() {
  const route = useRouter((s) => s.route);
  useHomePaintedNote(route);
  const key = routeKey(route);
  const [pages, setPages] = useState<Shown[]>([{ key, route, leaving: false }]);

  useEffect(() => {
    setPages((current) => {
      const active = current.find((p) => !p.leaving);
      if (active?.key === key) return current.map((p) => (p.key === key ? { ...p, route } : p));
      return [...current.filter((p) => p.key !== key).map((p) => ({ ...p, leaving: true })), { key, route, leaving: false }];
    });
    const timer = setTimeout(() => setPages((current) => current.filter((p) => !p.leaving)), PAGE_OUT_MS);
    return () => clearTimeout(timer);
  }, [key, route]);

  return (
    <main className="routed">
      {pages.map((p) => (
        <div key={p.key} className={`page${p.leaving ? ' leaving' : ''}`} aria-hidden={p.leaving || undefined} data-route={p.route.name}>
          <Suspense fallback={null}>{pageFor(p.route)}</Suspense>
        </div>
      ))}
    </main>
  );
}

/** Collapses the sidebar at 980 px and below, and expands it above, whenever the width crosses that line. */
function useSidebarBreakpoint(): void {
  const last = useRef<boolean | null>(null);
  useEffect(() => {
    const apply = () => {
      const collapsed = window.innerWidth <= SIDEBAR_COLLAPSE_WIDTH;
      if (last.current === collapsed) return;
      last.current = collapsed;
      useRouter.getState().setSidebarCollapsed(collapsed);
    };
    apply();
    window.addEventListener('resize', apply);
    return () => window.removeEventListener('resize', apply);
  }, []);
}

export function AppShell({ coverMs }: { coverMs: number }) {
  useSidebarBreakpoint();
  const [covered, setCovered] = useState(true);
  return (
    <div className="shell">
      <Sidebar />
      <div className="shell-main">
        <TitleBar />
        <RoutedPage />
      </div>
      {covered && (
        <div
          className="shell-cover"
          style={{ ['--cover-ms' as string]: `${coverMs}ms` }}
          onAnimationEnd={() => setCovered(false)}
        />
      )}
    </div>
  );
}
