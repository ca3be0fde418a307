import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { byText, click, mount, unmountAll } from '../chat/testing/render';
import { useChat } from '../chat/store';
import { resetToasts, useToasts } from '../stores/toasts';
import { installFakeCore, type FakeCore } from '../testing/fakeCore';
import { BriefingsList } from './BriefingsList';
import { sampleAutomation, sampleBriefing } from './testing/fixtures';
import { resetAutomations } from './useAutomations';

let core: FakeCore;

async function advance(ms: number) {
  await act(() => vi.advanceTimersByTimeAsync(ms));
}

const titles = () => [...document.querySelectorAll('.briefing-title')].map((e) => e.textContent);

// The cards are their own chunk; loaded once here, the list's import of it settles within a step.
beforeAll(() => import('./BriefingCard'));

beforeEach(() => {
  vi.useFakeTimers({ now: new Date('2026-03-11T09:00:00Z') });
  resetAutomations();
  resetToasts();
  core = installFakeCore({
    commands: {
      briefings_list: {
        value: [
          sampleBriefing('old', '2026-03-09T07:00:00Z'),
          sampleBriefing('mid', '2026-03-10T07:00:00Z', { automationId: 'a1', title: 'Inbox today' }),
          sampleBriefing('new', '2026-03-11T07:00:00Z', { body: '**Bold** <b>raw</b> ![pic](https://example.com/p.png)' }),
        ],
      },
      automations_list: { value: [sampleAutomation('a1', { name: 'Morning mail' })] },
    },
  });
});
afterEach(() => {
  unmountAll();
  core.uninstall();
  vi.useRealTimers();
});

describe('a briefing header', () => {
  it('says the name once: no automation name equal to the title, no first heading equal to it', async () => {
    const { briefingMeta, shownBody } = await import('./BriefingCard');
    const now = Date.parse('2026-03-11T09:00:00Z');
    const briefing = sampleBriefing('b', '2026-03-11T08:00:00Z', { title: 'Morning mail', body: '## Morning mail\n\nThree new messages.' });
    expect(briefingMeta(briefing, 'morning mail ', now)).not.toContain('orning mail');
    expect(briefingMeta(briefing, 'Inbox watch', now)).toMatch(/^Inbox watch · /);
    expect(briefingMeta(briefing, null, now)).not.toContain('·');
    expect(shownBody(briefing)).toBe('Three new messages.');
    for (const body of ['## Other heading\n\nText', 'Morning mail is quiet today.', '# Morning mail digest\nx'])
      expect(shownBody({ ...briefing, body })).toBe(body);
  });
});

describe('briefings on Home', () => {
  it('show the two newest, with the automation name, and put a new one in front once', async () => {
    mount(<BriefingsList />);
    await advance(10);
    expect(titles()).toEqual(['Briefing new', 'Inbox today']);
    expect(document.querySelectorAll('.briefing-meta')[1].textContent).toBe('Morning mail · yesterday');

    const fresh = sampleBriefing('fresh', '2026-03-11T08:59:00Z');
    await act(() => core.emit('briefing://ready', fresh));
    await act(() => core.emit('briefing://ready', fresh));
    expect(titles()).toEqual(['Briefing fresh', 'Briefing new']);
  });

  it('render the body as Markdown without raw HTML or remote images', async () => {
    mount(<BriefingsList />);
    await advance(10);
    const body = document.querySelector('.briefing-body')!;
    expect(body.querySelector('strong')?.textContent).toBe('Bold');
    expect(body.querySelectorAll('b, img')).toHaveLength(0);
    expect(body.textContent).toContain('[pic]');
  });

  it('put a briefing back when its dismissal fails', async () => {
    core.reply('briefing_dismiss', { error: { code: 'io', message: 'Disk full.' } });
    mount(<BriefingsList />);
    await advance(10);
    const first = document.querySelector<HTMLElement>('.briefing-card')!;
    await click(byText(first, 'button', 'Dismiss'));
    await advance(10);
    expect(core.callsOf('briefing_dismiss').map((c) => c.args)).toEqual([{ id: 'new' }]);
    expect(titles()).toEqual(['Briefing new', 'Inbox today']);
    expect(useToasts.getState().toasts.map((t) => [t.title, t.description])).toEqual([["Couldn't dismiss the briefing", 'Disk full.']]);
  });

  it('start a chat about a briefing', async () => {
    const send = vi.spyOn(useChat.getState(), 'send').mockResolvedValue('c1');
    mount(<BriefingsList />);
    await advance(10);
    await click(byText(document.querySelectorAll('.briefing-card')[1], 'button', 'Ask about this'));
    expect(send).toHaveBeenCalledWith({
      text: 'About this briefing — “Inbox today”:\n\nAll quiet.\n\nWhat stands out, and is there anything I should act on?',
      navigate: true,
    });
  });
});
