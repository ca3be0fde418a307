import { afterEach, describe, expect, it, vi } from 'vitest';
import { mount, settle, unmountAll } from '../../chat/testing/render';
import { installFakeCore, type FakeCore } from '../../testing/fakeCore';
import { clearBacktestCaches } from '../backtestCache';
import { tradeChartFixture } from '../testing/backtestFixtures';
import { TradeDialog } from './TradeDialog';

// jsdom draws no canvas; the chart itself is covered in the browser tests.
vi.mock('../charts/EChart', () => ({ EChart: ({ label }: { label: string }) => <div data-chart={label} /> }));

let core: FakeCore | null = null;
afterEach(() => {
  unmountAll();
  core?.uninstall();
  core = null;
  clearBacktestCaches();
});

const labels = (root: ParentNode) => [...root.querySelectorAll('dt')].map((dt) => dt.textContent);

describe('the trade dialog', () => {
  it.each([
    ['a trade of a zone strategy', true],
    ['a trade of a strategy without a zone rule', false],
  ])('shows the zone and its quality score only for %s', async (_name, zoned) => {
    const chart = tradeChartFixture();
    if (!zoned) {
      chart.zone = null;
      chart.trade = { ...chart.trade, zoneId: null };
    }
    core = installFakeCore({ commands: { lab_trade_chart: { value: chart } } });
    const view = mount(<TradeDialog backtestId="BT-0001" trade={chart.trade} onClose={() => {}} />);
    await settle();
    const shown = labels(view.container.ownerDocument);
    for (const label of ['Quality score', 'Zone', 'Zone known / visual start', 'Proximal / distal'])
      expect(shown.includes(label), label).toBe(zoned);
    expect(shown).toContain('Target');
  });
});
