import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { mount, unmountAll } from '../chat/testing/render';
import { useKeyedLoader, type KeyedLoad } from './useKeyedLoader';

afterEach(() => {
  unmountAll();
  vi.useRealTimers();
});

function harness() {
  const seen: { current: KeyedLoad<string> | null } = { current: null };
  const calls: { key: string; resolve: (v: string) => void; reject: (e: unknown) => void }[] = [];
  const fetch = (key: string) => new Promise<string>((resolve, reject) => calls.push({ key, resolve, reject }));
  function Probe({ k, token }: { k: string | null; token: number }) {
    seen.current = useKeyedLoader(k, fetch, token);
    return null;
  }
  return { seen, calls, Probe };
}

describe('the keyed loader', () => {
  it('applies only the newest answer, refetches 180 ms after the last token change and keeps data on a failure', async () => {
    vi.useFakeTimers();
    const { seen, calls, Probe } = harness();
    const view = mount(<Probe k="HYP-0001" token={0} />);
    expect(seen.current?.loading).toBe(true);
    view.rerender(<Probe k="HYP-0002" token={0} />);
    await act(async () => calls[1].resolve('two'));
    await act(async () => calls[0].resolve('one'));
    expect(seen.current).toMatchObject({ data: 'two', loading: false });

    view.rerender(<Probe k="HYP-0002" token={1} />);
    await act(() => vi.advanceTimersByTimeAsync(100));
    view.rerender(<Probe k="HYP-0002" token={2} />);
    await act(() => vi.advanceTimersByTimeAsync(179));
    expect(calls).toHaveLength(2);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(calls).toHaveLength(3);
    await act(async () => calls[2].reject({ code: 'lab_db', message: 'locked' }));
    expect(seen.current).toMatchObject({ data: 'two', error: 'locked' });

    view.rerender(<Probe k={null} token={2} />);
    expect(seen.current).toMatchObject({ data: null, error: null, loading: false });
  });
  it('follows the first token change after a switch to another record, for the record now shown', async () => {
    vi.useFakeTimers();
    const { seen, calls, Probe } = harness();
    const view = mount(<Probe k="HYP-0001" token={0} />);
    await act(async () => calls[0].resolve('one'));
    view.rerender(<Probe k="HYP-0002" token={0} />);
    await act(async () => calls[1].resolve('two'));
    // A review lands on the record the owner moved to.
    view.rerender(<Probe k="HYP-0002" token={1} />);
    await act(() => vi.advanceTimersByTimeAsync(180));
    expect(calls.map((c) => c.key)).toEqual(['HYP-0001', 'HYP-0002', 'HYP-0002']);
    await act(async () => calls[2].resolve('two, reviewed'));
    expect(seen.current).toMatchObject({ data: 'two, reviewed', loading: false });

    // A token change pending when the owner moves on is dropped: the switch fetched the record now shown.
    view.rerender(<Probe k="HYP-0002" token={2} />);
    view.rerender(<Probe k="HYP-0003" token={2} />);
    await act(() => vi.advanceTimersByTimeAsync(180));
    expect(calls.slice(3).map((c) => c.key)).toEqual(['HYP-0003']);
    await act(async () => calls[3].resolve('three'));
    expect(seen.current).toMatchObject({ data: 'three', loading: false });
  });
});
