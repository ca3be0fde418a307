import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { byText, click, mount, settle, typeInto, unmountAll } from '../../chat/testing/render';
import { sampleProject } from '../../projects/testing/fixtures';
import { useRouter } from '../../stores/router';
import { resetToasts, useToasts } from '../../stores/toasts';
import { installFakeCore, type FakeCore } from '../../testing/fakeCore';
import { agent, labSettings, labSnapshot, mission, session } from '../testing/fixtures';
import { TradingWorkspace } from '../TradingWorkspace';
import { openLabSettings, openStartSession, resetLabStore, useLab } from '../useLab';
import { resetSessionClocks } from './sessionModel';
import { withOverride } from './settingsModel';
import { resetStartDialog, startErrorKind } from './StartSessionDialog';

const project = sampleProject('lab', { name: 'Trading', kind: 'trading-lab' });
const NOW = new Date('2026-06-01T10:20:00Z');
let core: FakeCore;

beforeEach(() => {
  vi.useFakeTimers({ now: NOW, toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  resetLabStore();
  resetToasts();
  resetSessionClocks();
  resetStartDialog();
  useRouter.setState({ route: { name: 'project', projectId: 'lab' }, history: [] });
  core = installFakeCore({
    commands: {
      lab_snapshot: { value: labSnapshot() },
      lab_events: { value: [] },
      lab_strategies: { value: [] },
      lab_missions: { value: [mission()] },
      lab_sessions: { value: [] },
      lab_tasks: { value: [] },
      lab_data_status: { pending: true },
      lab_data_syncs: { value: [] },
    },
  });
});
afterEach(() => {
  unmountAll();
  core.uninstall();
  resetLabStore();
  vi.useRealTimers();
});

async function open(tab?: string) {
  const view = mount(<TradingWorkspace project={project} tab={tab} />);
  await settle();
  return view.container;
}

const startButton = () => document.querySelector<HTMLButtonElement>('.modal-footer .primary-button')!;
const refusal = (code: string, message: string) => ({ error: { code, message } });

describe('starting a session', () => {
  it('asks for billing consent, sends it when ticked, and a second refusal says API-key sessions are off', async () => {
    core.reply('lab_session_start', [
      refusal('api_mode_requires_consent', 'This session would be billed to your API key.'),
      refusal('api_mode_requires_consent', 'API-key sessions are not allowed in the lab settings.'),
    ]);
    await open();
    await act(async () => openStartSession());
    await settle();
    expect(startButton().textContent).toBe('Start session');
    await click(startButton());
    await settle();
    expect(core.callsOf('lab_session_start')[0].args).toEqual({ input: { missionId: 'mission-001', duration: '1h', name: null } });
    expect(document.body.textContent).toContain('This session would be billed to your API key');
    expect(startButton().textContent).toBe('Start — bill my API key');
    expect(startButton().disabled).toBe(true);
    await click(byText(document.body, 'label', 'I understand — bill this session to my API key')?.querySelector('input'));
    await click(startButton());
    await settle();
    expect(core.callsOf('lab_session_start')[1].args).toEqual({ input: { missionId: 'mission-001', duration: '1h', name: null, confirmApiBilling: true } });
    expect(document.body.textContent).toContain('API-key sessions are turned off');
    expect(document.body.textContent).toContain('Turn on “Allow API-key mode” in lab settings first, or switch Orvo to your Claude subscription.');
    await click(byText(document.body, 'button', 'Open lab settings'));
    expect(document.body.textContent).toContain('How the research agents run.');
  });

  it('starts with the trimmed name, applies the session and moves to Sessions; reopening keeps only the duration', async () => {
    const started = session({ id: 'SES-0009', name: 'S&D study', duration: '5h' });
    core.reply('lab_session_start', [refusal('runtime_not_ready', 'The Python runtime is missing.'), { value: started }]);
    await open();
    await act(async () => openStartSession());
    await settle();
    await click(byText(document.body, 'button', '5 hours'));
    typeInto(document.querySelector<HTMLInputElement>('.modal input.text-input')!, '  S&D study  ');
    await click(startButton());
    await settle();
    expect(document.body.textContent).toContain("The research runtime isn't ready");
    expect(document.body.textContent).toContain('The Python runtime is missing.');
    await click(byText(document.body, 'button', 'Cancel'));
    await act(async () => openStartSession());
    await settle();
    expect(document.querySelector<HTMLInputElement>('.modal input.text-input')!.value).toBe('');
    expect(document.body.textContent).not.toContain("The research runtime isn't ready");
    expect(byText(document.body, 'button', '5 hours')?.getAttribute('aria-checked')).toBe('true');
    typeInto(document.querySelector<HTMLInputElement>('.modal input.text-input')!, '  S&D study  ');
    core.reply('lab_snapshot', { value: labSnapshot({ activeSession: started, recentSessions: [started] }) });
    await click(startButton());
    await settle();
    expect(core.callsOf('lab_session_start')[1].args).toEqual({ input: { missionId: 'mission-001', duration: '5h', name: 'S&D study' } });
    expect(useLab.getState().activeSession?.id).toBe('SES-0009');
    expect(useRouter.getState().route).toMatchObject({ tab: 'sessions' });
    expect(useToasts.getState().toasts[0]).toMatchObject({ title: 'Research session started', description: 'S&D study · up to 5 hours' });
    expect(document.querySelector('.modal')).toBeNull();
  });

  it('classifies other refusals by their code', () => {
    expect(['session_active', 'runtime_not_ready', 'worker_down', 'model_unavailable', 'claude_auth', 'credits_not_supported'].map(startErrorKind)).toEqual([
      'active', 'runtime', 'runtime', 'model', 'claude', 'generic',
    ]);
  });
});

describe('the session bar and sessions section', () => {
  it('a pause 40 minutes before the deadline shows "40 min left when resumed" while the pause lasts', async () => {
    const paused = session({ status: 'paused', deadlineAt: '2026-06-01T11:00:00Z' });
    core.reply('lab_snapshot', { value: labSnapshot({ activeSession: paused, recentSessions: [paused] }) });
    await open('sessions');
    const pill = () => document.querySelector('.lab-session-pill')?.textContent ?? '';
    expect(pill()).toContain('40 min left when resumed');
    await act(() => vi.advanceTimersByTimeAsync(3 * 60_000));
    expect(pill()).toContain('40 min left when resumed');
    expect(document.body.textContent).toContain('Clock stopped while paused');
    core.reply('lab_session_resume', { value: { ...paused, status: 'running', deadlineAt: '2026-06-01T11:03:00Z' } });
    await click(byText(document.body, 'button', 'Resume'));
    await settle();
    expect(pill()).toContain('40 min left');
    expect(pill()).not.toContain('when resumed');
  });

  it('marks a heartbeat over a minute old and asks before stopping', async () => {
    const live = session({ heartbeatAt: '2026-06-01T10:18:59Z' });
    core.reply('lab_snapshot', { value: labSnapshot({ activeSession: live, recentSessions: [live] }) });
    core.reply('lab_session_stop', { error: { code: 'busy', message: 'The orchestrator is busy.' } });
    await open('sessions');
    expect(document.body.textContent).toContain('Over a minute — check that Orvo is running');
    await click(byText(document.body, 'button', 'Stop'));
    expect(document.body.textContent).toContain('Stop this session?');
    await click(byText(document.body, 'button', 'Stop session'));
    await settle();
    expect(core.callsOf('lab_session_stop')[0].args).toEqual({ id: 'SES-0001' });
    expect(useToasts.getState().toasts[0]).toMatchObject({ title: "Couldn't stop the session", description: 'The orchestrator is busy.' });
  });
});

describe('the lab settings dialog', () => {
  it('saves each change as a patch, clamps tasks per cycle, and keeps the chief on', async () => {
    const agents = [agent(), agent({ id: 'za', name: 'Zone analyst', code: 'A02' })];
    core.reply('lab_snapshot', { value: labSnapshot({ agents }) });
    core.reply('lab_settings_update', (args) => labSettings(args.patch as object));
    await open();
    await act(async () => openLabSettings());
    const field = document.querySelector<HTMLInputElement>('input[aria-label="Tasks per cycle"]')!;
    typeInto(field, '2x0');
    expect(field.value).toBe('20');
    await act(async () => field.dispatchEvent(new FocusEvent('focusout', { bubbles: true })));
    await settle();
    expect(core.callsOf('lab_settings_update')[0].args).toEqual({ patch: { maxTasksPerCycle: 14 } });
    expect(document.querySelector<HTMLInputElement>('input[aria-label="Chief enabled"]')!.disabled).toBe(true);
    core.reply('lab_settings_update', { error: { code: 'invalid_input', message: 'No.' } });
    await click(document.querySelector<HTMLInputElement>('input[aria-label="Web research"]'));
    await settle();
    expect(document.querySelector<HTMLInputElement>('input[aria-label="Web research"]')!.checked).toBe(true);
    expect(useToasts.getState().toasts[0]).toMatchObject({ title: "Couldn't save the lab settings", description: 'No.' });
  });

  it('turning on API-key mode asks first, and says that such sessions then start unasked and are billed per token', async () => {
    core.reply('lab_settings_update', (args) => labSettings(args.patch as object));
    await open();
    await act(async () => openLabSettings());
    await click(document.querySelector<HTMLInputElement>('input[aria-label="Allow API-key mode"]'));
    await settle();
    const text = document.body.textContent ?? '';
    expect(text).toContain('starts without a further question');
    expect(text).toContain('billed per token');
    expect(text).not.toContain('still asks for your consent');
    expect(core.callsOf('lab_settings_update')).toEqual([]);
    await click(byText(document, 'button', 'Allow API-key mode'));
    await settle();
    expect(core.callsOf('lab_settings_update')[0].args).toEqual({ patch: { allowApiMode: true } });
  });

  it('switching a built-in agent back on removes an override that has nothing else', () => {
    const za = { id: 'za', origin: 'builtin' };
    const off = withOverride({}, za, { enabled: false });
    expect(off).toEqual({ za: { enabled: false } });
    expect(withOverride(off, za, { enabled: true })).toEqual({});
    expect(withOverride(off, { id: 'za', origin: 'dynamic' }, { enabled: true })).toEqual({ za: { enabled: true } });
    expect(withOverride({ za: { model: 'claude-haiku-5-5', enabled: false } }, za, { enabled: true })).toEqual({ za: { model: 'claude-haiku-5-5', enabled: null } });
  });
});
