import { beforeEach, expect, it } from 'vitest';
import { useRouter, type Route } from './router';

beforeEach(() => useRouter.setState({ route: { name: 'home' }, history: [], sidebarCollapsed: false }));

it('going to the current route adds nothing to the history', () => {
  const { go } = useRouter.getState();
  go({ name: 'settings', section: 'claude' });
  go({ name: 'settings', section: 'claude' });
  expect(useRouter.getState().history).toEqual([{ name: 'home' }]);
  go({ name: 'settings', section: 'voice' });
  expect(useRouter.getState().history).toHaveLength(2);
});

it('keeps the last 31 routes, and back walks through them', () => {
  const { go, back } = useRouter.getState();
  const routes: Route[] = Array.from({ length: 40 }, (_, i) => ({ name: 'chat', conversationId: `c${i}` }));
  for (const route of routes) go(route);
  const { history } = useRouter.getState();
  expect(history).toHaveLength(31);
  expect(history[history.length - 1]).toEqual(routes[38]);
  expect(history[0]).toEqual(routes[8]);
  for (let i = 38; i >= 8; i--) {
    back();
    expect(useRouter.getState().route).toEqual(routes[i]);
  }
  back();
  expect(useRouter.getState().route).toEqual(routes[8]);
  expect(useRouter.getState().history).toEqual([]);
});
