import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { installFakeCore, type FakeCore } from '../testing/fakeCore';
import { resetBootProgress, useBootProgress } from './boot';
import { resetSettingsStore } from './settings';

let core: FakeCore | null = null;
beforeEach(() => {
  resetBootProgress();
  resetSettingsStore();
});
afterEach(() => {
  core?.uninstall();
  core = null;
  vi.useRealTimers();
});

it('outside the shell every step succeeds at once and the boot reaches Ready', async () => {
  await useBootProgress.getState().start();
  expect(useBootProgress.getState()).toMatchObject({ done: true, label: 'Ready', progress: 1, errors: [] });
});

it('a slow step is recorded as timed out, the rest runs, and its late answer changes nothing', async () => {
  vi.useFakeTimers();
  core = installFakeCore({
    commands: {
      settings_get: { value: {} },
      claude_status: { value: { ready: true }, delayMs: 10_000 },
      conversations_list: { error: { code: 'io', message: 'index unreadable' } },
      projects_list: { value: [] },
      automations_list: { value: [] },
      vault_status: { value: {} },
    },
  });
  const labels: string[] = [];
  const progress: number[] = [];
  const unsub = useBootProgress.subscribe((s, prev) => {
    if (s.label !== prev.label) labels.push(s.label);
    if (s.progress !== prev.progress) progress.push(s.progress);
  });
  const run = useBootProgress.getState().start();
  await vi.advanceTimersByTimeAsync(7_000);
  await run;
  unsub();
  const state = useBootProgress.getState();
  expect(state.errors).toEqual(['claude: still running after 7 s', 'memory: index unreadable']);
  expect(state).toMatchObject({ done: true, label: 'Ready', progress: 1 });
  expect(labels).toEqual([
    'Loading your preferences',
    'Connecting to Claude',
    'Restoring conversations',
    'Opening your projects',
    'Checking automations',
    'Securing the vault',
    'Ready',
  ]);
  expect(progress.map((p) => Math.round(p * 9))).toEqual([2, 5, 6, 7, 8, 9]);
  expect(core.callsOf('claude_status')[0].args).toEqual({ refresh: true });
  await vi.advanceTimersByTimeAsync(5_000);
  expect(useBootProgress.getState().errors).toHaveLength(2);
});

it('runs once per page load', async () => {
  core = installFakeCore({ commands: { settings_get: { value: {} } } });
  await useBootProgress.getState().start();
  await useBootProgress.getState().start();
  expect(core.callsOf('settings_get')).toHaveLength(1);
});
