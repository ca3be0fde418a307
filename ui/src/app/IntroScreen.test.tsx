import { act, Profiler } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetAvatarMood, useAvatarMood } from './avatarMood';
import { resetBootProgress, useBootProgress } from '../stores/boot';
import { installFakeCore } from '../testing/fakeCore';
import { introAvatarSize, IntroScreen } from './IntroScreen';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;

beforeEach(() => {
  vi.useFakeTimers({ now: new Date(2026, 2, 11, 19, 0, 0) });
  resetBootProgress();
  resetAvatarMood();
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  vi.useRealTimers();
});

// React applies state set inside timers when an act() scope ends, so time moves in small steps.
async function advance(ms: number) {
  for (let left = ms; left > 0; left -= 10) await act(() => vi.advanceTimersByTimeAsync(Math.min(10, left)));
}

function mount(mode: string | null, onEnd = vi.fn(), profileName = '', sound = { sounds: false, reducedMotion: false }) {
  act(() =>
    root.render(<IntroScreen mode={mode} profileName={profileName} reducedMotion={sound.reducedMotion} sounds={sound.sounds} onEnd={onEnd} />),
  );
  return onEnd;
}

const text = () => container.textContent ?? '';
const bootAt = (progress: number, label: string, done = false) => act(() => useBootProgress.setState({ progress, label, done }));

describe('intro', () => {
  it('with mode off shows nothing until the boot is done, then ends', async () => {
    const onEnd = mount('off');
    await advance(3000);
    expect(text()).toBe('');
    expect(onEnd).not.toHaveBeenCalled();
    bootAt(1, 'Ready', true);
    await advance(0);
    expect(onEnd).toHaveBeenCalledTimes(1);
    expect(onEnd).toHaveBeenCalledWith(false);
  });

  it('greets by the first name, as home does, once the boot is done and the bar has filled', async () => {
    const onEnd = mount('full', vi.fn(), '  Ada Lovelace  ');
    bootAt(1, 'Ready', true);
    await advance(3100);
    expect(text()).not.toContain('Preparing Orvo');
    await advance(200);
    expect(text()).toContain('Preparing Orvo');
    await advance(1100);
    expect(text()).toContain('Good evening, Ada');
    expect(text()).not.toContain('Lovelace');
    await advance(1300 + 300);
    expect(onEnd).toHaveBeenCalledTimes(1);
    expect(onEnd).toHaveBeenCalledWith(true);
    expect(useAvatarMood.getState().state).toBe('happy');
  });

  it('says it is still working after 7 s and gives up 16 s after the bar appeared', async () => {
    const onEnd = mount('full');
    bootAt(0.2, 'Connecting to Claude');
    await advance(3250);
    expect(text()).toContain('Connecting to Claude');
    expect(text()).not.toContain('Still working');
    await advance(7000);
    expect(text()).toContain('Still working — connecting to Claude…');
    expect(text()).toContain('20%');
    await advance(9000);
    expect(onEnd).not.toHaveBeenCalled();
    await advance(300);
    expect(onEnd).toHaveBeenCalledTimes(1);
    await advance(20_000);
    expect(onEnd).toHaveBeenCalledTimes(1);
  });

  it('says "Ready" only once the bar has filled, keeping the last step until then', async () => {
    mount('full');
    bootAt(0.4, 'Connecting to Claude');
    await advance(3400);
    bootAt(1, 'Ready', true);
    await advance(300);
    const percent = Number(/(\d+)%/.exec(text())![1]);
    expect(percent).toBeLessThan(100);
    expect(text()).toContain('Connecting to Claude');
    expect(text()).not.toContain('Ready');
    for (let i = 0; i < 40 && !text().includes('Ready') && !text().includes('Good evening'); i++) await advance(100);
    expect(text()).toMatch(/100%Ready|Good evening/);
  });

  it('Enter during the choreography shows the final pose and the bar at once', async () => {
    const onEnd = mount('full');
    await advance(500);
    expect(text()).not.toContain('Preparing Orvo');
    act(() => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' })));
    await advance(40);
    expect(text()).toContain('Preparing Orvo');
    expect(container.querySelector('.intro-avatar')?.classList.contains('final')).toBe(true);
    bootAt(1, 'Ready', true);
    await advance(40);
    expect(text()).toContain('Good evening');
    act(() => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    await advance(300);
    expect(onEnd).toHaveBeenCalledTimes(1);
  });

  it('renders only when what it shows changes: not during the choreography, every 90 ms while the bar fills', async () => {
    let commits = 0;
    act(() =>
      root.render(
        <Profiler id="intro" onRender={() => (commits += 1)}>
          <IntroScreen mode="full" profileName="" reducedMotion={false} sounds={false} onEnd={vi.fn()} />
        </Profiler>,
      ),
    );
    bootAt(1, 'Ready', true);
    await advance(100);
    commits = 0;
    await advance(3000);
    expect(commits).toBe(0);
    await advance(100 + 1100);
    expect(commits).toBeGreaterThan(5);
    // A tick and the percentage it moves: two commits each, at most every 90 ms.
    expect(commits).toBeLessThanOrEqual(32);
    expect(text()).toContain('Good evening');
  });

  it('takes the full mode when the settings have not loaded within 700 ms', async () => {
    mount(null);
    bootAt(1, 'Ready', true);
    await advance(700 + 3200 + 50);
    expect(text()).toContain('Preparing Orvo');
  });

  it.each([
    [1000, 600, 276],
    [600, 1000, 252],
    [1920, 1080, 440],
    [400, 300, 200],
  ])('sizes the avatar for a %i × %i window as %i px', (w, h, size) => {
    expect(introAvatarSize(w, h)).toBe(size);
  });
});

describe("the intro's ticks", () => {
  const cases = [
    { mode: 'full', sounds: true, reducedMotion: false, asked: 1, outcome: 'asks the core for them' },
    { mode: 'full', sounds: false, reducedMotion: false, asked: 0, outcome: 'asks for nothing' },
    { mode: 'short', sounds: true, reducedMotion: false, asked: 0, outcome: 'asks for nothing' },
    { mode: 'full', sounds: true, reducedMotion: true, asked: 0, outcome: 'asks for nothing' },
    { mode: 'off', sounds: true, reducedMotion: false, asked: 0, outcome: 'asks for nothing' },
  ];
  it.each(cases)('mode $mode, sounds $sounds, reduced motion $reducedMotion: $outcome', async (c) => {
    const core = installFakeCore({ commands: { intro_ticks_play: { value: null } } });
    const made = vi.fn();
    const original = window.AudioContext;
    window.AudioContext = made as unknown as typeof AudioContext;
    try {
      mount(c.mode, vi.fn(), '', { sounds: c.sounds, reducedMotion: c.reducedMotion });
      bootAt(1, 'Ready', true);
      await advance(4000);
      expect(core.callsOf('intro_ticks_play')).toHaveLength(c.asked);
      // The page itself never opens an audio output for them.
      expect(made).not.toHaveBeenCalled();
    } finally {
      window.AudioContext = original;
      core.uninstall();
    }
  });

  it('a core without sound leaves the intro running to its end', async () => {
    const core = installFakeCore({ commands: { intro_ticks_play: { error: { code: 'audio', message: 'No sound server.' } } } });
    try {
      const onEnd = mount('full', vi.fn(), '', { sounds: true, reducedMotion: false });
      bootAt(1, 'Ready', true);
      await advance(3700 + 1100 + 1300 + 400);
      expect(core.callsOf('intro_ticks_play')).toHaveLength(1);
      expect(onEnd).toHaveBeenCalledTimes(1);
    } finally {
      core.uninstall();
    }
  });
});
