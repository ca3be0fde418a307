import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetSettingsStore, useSettings } from '../stores/settings';
import { resetToasts, useToasts } from '../stores/toasts';
import { installFakeCore, type FakeCore } from '../testing/fakeCore';
import { resetAppInfo, saveSettingsPatch, useAppInfo, useDeferredField } from './panelHelpers';
import { SecretKeyField } from './SecretKeyField';
import { ShortcutRecorder } from './ShortcutRecorder';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let core: FakeCore | null = null;
let container: HTMLDivElement;
let root: Root;

beforeEach(() => {
  resetSettingsStore();
  resetToasts();
  resetAppInfo();
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  core?.uninstall();
  core = null;
  vi.useRealTimers();
});

const flush = () => act(async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
});

describe('saveSettingsPatch', () => {
  it('restores the last confirmed record and tells the error, without throwing', async () => {
    core = installFakeCore({ commands: { settings_set: { error: { code: 'settings_save_failed', message: 'Disk full.' } } } });
    saveSettingsPatch({ appearance: { theme: 'light' } });
    expect(useSettings.getState().settings.appearance.theme).toBe('light');
    await flush();
    expect(useSettings.getState().settings.appearance.theme).toBe('dark');
    expect(useToasts.getState().toasts).toMatchObject([{ title: "Couldn't save that change", description: 'Disk full.', tone: 'error' }]);
  });
});

describe('useDeferredField', () => {
  function Probe({ value, commit, delay }: { value: string; commit: (v: string) => void; delay?: number }) {
    const field = useDeferredField(value, commit, delay);
    return <input value={field.value} onChange={(e) => field.onChange(e.target.value)} onBlur={field.flush} />;
  }

  const type = (text: string) => {
    const input = container.querySelector('input')!;
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
    act(() => {
      setter.call(input, text);
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
  };

  it('commits once after the pause, restarting it on every edit', () => {
    vi.useFakeTimers();
    const commit = vi.fn();
    act(() => root.render(<Probe value="a" commit={commit} />));
    type('ab');
    act(() => vi.advanceTimersByTime(400));
    type('abc');
    act(() => vi.advanceTimersByTime(400));
    expect(commit).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(50));
    expect(commit.mock.calls).toEqual([['abc']]);
    act(() => vi.advanceTimersByTime(1000));
    expect(commit).toHaveBeenCalledTimes(1);
  });

  it('commits a pending edit on blur and when it goes away, and follows the store while nothing is pending', () => {
    vi.useFakeTimers();
    const commit = vi.fn();
    act(() => root.render(<Probe value="a" commit={commit} delay={250} />));
    type('ab');
    act(() => container.querySelector('input')!.dispatchEvent(new FocusEvent('focusout', { bubbles: true })));
    expect(commit.mock.calls).toEqual([['ab']]);
    act(() => root.render(<Probe value="from the core" commit={commit} delay={250} />));
    expect(container.querySelector('input')!.value).toBe('from the core');
    type('typed');
    act(() => root.render(<Probe value="other window" commit={commit} delay={250} />));
    expect(container.querySelector('input')!.value).toBe('typed');
    act(() => root.render(<></>));
    expect(commit.mock.calls).toEqual([['ab'], ['typed']]);
  });
});

describe('useAppInfo', () => {
  function Probe() {
    const { info, error, loading, reload } = useAppInfo();
    return (
      <button onClick={reload}>
        {loading ? 'loading' : error ? `error:${error}` : `version:${info?.version}`}
      </button>
    );
  }

  it('asks again after a failure, then keeps the first answer for the life of the window', async () => {
    core = installFakeCore({ commands: { app_info: [{ error: { code: 'io', message: 'down' } }, { value: { version: '1.2.3' } }] } });
    act(() => root.render(<Probe />));
    await flush();
    expect(container.textContent).toBe('error:down');
    act(() => container.querySelector('button')!.click());
    await flush();
    expect(container.textContent).toBe('version:1.2.3');
    act(() => root.render(<></>));
    act(() => root.render(<Probe />));
    await flush();
    expect(container.textContent).toBe('version:1.2.3');
    expect(core.callsOf('app_info')).toHaveLength(2);
  });
});

describe('ShortcutRecorder', () => {
  it('leaves record mode when it goes away before the core was asked to record', async () => {
    vi.useFakeTimers();
    core = installFakeCore({ commands: { shortcuts_record_start: { value: null }, shortcuts_record_stop: { error: 'not recording' } } });
    act(() => root.render(<ShortcutRecorder label="Talk" value="Ctrl+Alt+V" onChange={() => {}} />));
    act(() => container.querySelector<HTMLButtonElement>('.recorder-field')!.click());
    expect(core.listenerCount('shortcuts://record')).toBe(1);
    act(() => root.render(<></>));
    act(() => vi.advanceTimersByTime(100));
    await flush();
    expect(core.callsOf('shortcuts_record_start')).toHaveLength(0);
    expect(core.callsOf('shortcuts_record_stop')).toHaveLength(1);
    expect(core.listenerCount('shortcuts://record')).toBe(0);
  });

  it('ignores events once it has stopped', async () => {
    vi.useFakeTimers();
    core = installFakeCore({ commands: { shortcuts_record_start: { value: null }, shortcuts_record_stop: { value: null } } });
    const onChange = vi.fn();
    act(() => root.render(<ShortcutRecorder label="Talk" value={null} onChange={onChange} allowChords />));
    const field = container.querySelector<HTMLButtonElement>('.recorder-field')!;
    act(() => field.click());
    await flush();
    act(() => core!.emit('shortcuts://record', { phase: 'done', combo: 'Ctrl+K' }));
    act(() => core!.emit('shortcuts://record', { phase: 'done', combo: 'Ctrl+J' }));
    expect(onChange.mock.calls).toEqual([['Ctrl+K']]);
  });
});

describe('SecretKeyField', () => {
  function setInput(value: string) {
    const input = container.querySelector('input')!;
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
    act(() => {
      setter.call(input, value);
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
  }
  // A submit saves once the keys before it are in, a turn of the event loop later.
  const submit = () => act(async () => container.querySelector('form')!.requestSubmit());

  it('trims, validates without sending, empties and masks after a save, and shows a failure under the field', async () => {
    const onSubmit = vi.fn().mockResolvedValueOnce(undefined).mockRejectedValueOnce(new Error('The key was refused.'));
    act(() =>
      root.render(<SecretKeyField label="API key" validate={(v) => (v.startsWith('sk-') ? null : 'That is not a key.')} onSubmit={onSubmit} />),
    );
    setInput('  abc ');
    await submit();
    expect(container.textContent).toContain('That is not a key.');
    expect(onSubmit).not.toHaveBeenCalled();
    act(() => container.querySelectorAll('button')[0].click());
    expect(container.querySelector('input')!.type).toBe('text');
    setInput('  sk-1 ');
    await submit();
    await flush();
    expect(onSubmit.mock.calls).toEqual([['sk-1']]);
    expect(container.querySelector('input')!.value).toBe('');
    expect(container.querySelector('input')!.type).toBe('password');
    setInput('sk-2');
    await submit();
    await flush();
    expect(container.textContent).toContain('The key was refused.');
    expect(container.querySelector('input')!.value).toBe('sk-2');
  });

  it('pastes from the clipboard, and says when it is empty', async () => {
    core = installFakeCore({ commands: { 'plugin:clipboard-manager|read_text': [{ value: '   ' }, { value: 'sk-pasted' }] } });
    act(() => root.render(<SecretKeyField label="API key" onSubmit={async () => {}} />));
    const paste = () => [...container.querySelectorAll('button')].find((b) => b.textContent === 'Paste')!;
    act(() => paste().click());
    await flush();
    expect(useToasts.getState().toasts.map((t) => t.title)).toEqual(['Your clipboard is empty']);
    act(() => paste().click());
    await flush();
    expect(container.querySelector('input')!.value).toBe('sk-pasted');
  });
});
