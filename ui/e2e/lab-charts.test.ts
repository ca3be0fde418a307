// The lab's charts in Chromium against the fake core: the trade chart draws its candles, zone band,
// levels and markers; hovering a bar reads out its O, H, L, C and V; worker text stays text.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { backtest, backtestDetail, backtestResults, tradeChartFixture } from '../src/lab/testing/backtestFixtures';
import { labSnapshot } from '../src/lab/testing/fixtures';
import type { FakeCoreScript } from '../src/testing/fakeCore';
import { openLabTab, useHarness } from './harness';
// The desktop around the lab: the shell's replies and one Trading project (shared with the results benchmark).
import desktop from './lab-desktop.json';

const shotDir = new URL('./.out/', import.meta.url).pathname;
const harness = useHarness(shotDir);

const HOSTILE = '<img src=https://tracker.example/marker.png onerror="document.title=\'owned\'">';

function labScript(extra: FakeCoreScript['commands'] = {}): FakeCoreScript {
  const run = backtest('BT-0001');
  return {
    label: 'main',
    commands: {
      ...desktop,
      lab_snapshot: { value: labSnapshot() },
      lab_backtests: { value: [run] },
      lab_backtest: { value: backtestDetail(run) },
      lab_backtest_results: { value: backtestResults('BT-0001', 400, 30) },
      lab_trade_chart: { value: tradeChartFixture(HOSTILE) },
      ...extra,
    },
  };
}

async function openBacktesting(page: Page): Promise<void> {
  await openLabTab(page, 'Backtesting');
  await page.locator('.lab-trades-table tbody tr').first().waitFor();
}

interface Census {
  width: number;
  /** The longest horizontal run of pixels of each colour within a row (a level line spans the plot). */
  longestRow: Record<string, number>;
  count: Record<string, number>;
  zone: number;
}

/** Counts the trade chart canvas's pixels by the theme colours it draws with. */
function census(page: Page): Promise<Census> {
  return page.evaluate(() => {
    const canvas = document.querySelector<HTMLCanvasElement>('.trade-chart canvas')!;
    const ctx = canvas.getContext('2d')!;
    const { width, height } = canvas;
    const data = ctx.getImageData(0, 0, width, height).data;
    const style = getComputedStyle(document.documentElement);
    const rgb = (name: string) => {
      const probe = document.createElement('span');
      probe.style.color = style.getPropertyValue(name).trim();
      document.body.append(probe);
      const [r, g, b] = getComputedStyle(probe).color.match(/\d+/g)!.map(Number);
      probe.remove();
      return [r, g, b];
    };
    const colours: Record<string, number[]> = { accent: rgb('--accent'), up: rgb('--success'), down: rgb('--danger'), warning: rgb('--warning'), text: rgb('--text') };
    const near = (i: number, c: number[], alphaMin: number, alphaMax = 255) =>
      data[i + 3] >= alphaMin && data[i + 3] <= alphaMax && Math.abs(data[i] - c[0]) < 40 && Math.abs(data[i + 1] - c[1]) < 40 && Math.abs(data[i + 2] - c[2]) < 40;
    const longestRow: Record<string, number> = {};
    const count: Record<string, number> = {};
    let zone = 0;
    for (const [name, c] of Object.entries(colours)) {
      let best = 0;
      let total = 0;
      for (let y = 0; y < height; y++) {
        let inRow = 0;
        for (let x = 0; x < width; x++) {
          if (near((y * width + x) * 4, c, 200)) inRow++;
        }
        best = Math.max(best, inRow);
        total += inRow;
      }
      longestRow[name] = best;
      count[name] = total;
    }
    // The zone band is the demand colour at low opacity on the transparent canvas.
    for (let i = 0; i < data.length; i += 4) if (near(i, colours.up, 20, 70)) zone++;
    return { width, longestRow, count, zone };
  });
}

describe('the trade chart', () => {
  it('draws candles, the zone band, the levels and the markers, and shows worker text as text', async () => {
    const { page } = await harness().open({ script: labScript(), width: 1400, height: 1000 });
    const requests: string[] = [];
    page.on('request', (r) => requests.push(r.url()));
    await openBacktesting(page);
    await page.locator('.lab-trades-table tbody tr').first().click();
    await page.locator('.trade-chart .lab-chart[data-drawn="true"]').waitFor();
    await page.screenshot({ path: `${shotDir}lab-trade-chart.png` });

    const pixels = await census(page);
    // Up and down candles, and a wide band of the demand zone.
    expect(pixels.count.up).toBeGreaterThan(300);
    expect(pixels.count.down).toBeGreaterThan(300);
    expect(pixels.zone).toBeGreaterThan(2000);
    // Entry (accent), stop (down), target (up) and exit (warning) lines run across the plot.
    for (const level of ['accent', 'down', 'up', 'warning']) expect(pixels.longestRow[level], level).toBeGreaterThan(pixels.width * 0.3);
    // The three markers of the trade are filled with the text colour.
    expect(pixels.count.text).toBeGreaterThan(60);
    await expect.poll(() => page.locator('.trade-chart-levels li').allTextContents()).toEqual(['Entry 101.2', 'Stop 97.5', 'Target 108', 'Exit 107.4', expect.stringMatching(/^Demand zone 97\.8 – 99\.5 from 2024-03-10$/)]);

    const events = page.locator('.trade-chart-events li');
    await expect.poll(() => events.count()).toBe(3);
    await expect.poll(() => events.nth(1).textContent()).toContain(HOSTILE);
    await expect.poll(() => page.locator('.modal img').count()).toBe(0);
    await expect.poll(() => page.title()).not.toBe('owned');
    expect(requests.filter((u) => u.includes('tracker.example'))).toEqual([]);
  });

  it('reads out the bar under the pointer', async () => {
    const { page } = await harness().open({ script: labScript(), width: 1400, height: 1000 });
    await openBacktesting(page);
    await page.locator('.lab-trades-table tbody tr').first().click();
    const chart = page.locator('.trade-chart .lab-chart[data-drawn="true"]');
    await chart.waitFor();
    const box = (await chart.boundingBox())!;
    // Left of the plot's middle, in the candle grid.
    await page.mouse.move(box.x + box.width * 0.45, box.y + box.height * 0.35);
    const readout = page.getByTestId('bar-readout');
    await expect.poll(() => readout.textContent()).toMatch(/^\d{4}-\d{2}-\d{2}O [\d.]+H [\d.]+L [\d.]+C [\d.]+V [\d,]+/);
    const text = (await readout.textContent())!;
    const bar = tradeChartFixture().bars.find((b) => text.startsWith(b.date))!;
    expect(bar).toBeDefined();
    expect(text).toContain(`H ${Number((bar.high).toPrecision(6))}`);
    expect(text).toContain(`V ${bar.volume.toLocaleString('en-US')}`);
    await page.screenshot({ path: `${shotDir}lab-trade-chart-hover.png` });

    // On the entry bar the read-out lists the entry marker, its label as plain text.
    const entryIndex = tradeChartFixture().bars.findIndex((b) => b.date === tradeChartFixture().trade.entryDate);
    const plotLeft = box.x + 56;
    const plotWidth = box.width - 56 - 64;
    await page.mouse.move(plotLeft + ((entryIndex + 0.5) / 40) * plotWidth, box.y + box.height * 0.35);
    await expect.poll(() => page.locator('.readout-marker').allTextContents()).toContain(`Entry: ${HOSTILE}`);
    await expect.poll(() => page.locator('.trade-chart img').count()).toBe(0);
  });
});

describe('the report charts', () => {
  it('draws the equity curve and escapes strategy names in the comparison tooltip', async () => {
    const hostileName = '<img src=https://tracker.example/name.png>';
    const mine = backtest('BT-0002', { strategyId: 'STR-0002', strategyName: hostileName, createdAt: '2026-01-06T10:00:00Z' });
    const other = backtest('BT-0001');
    const { page } = await harness().open({
      script: labScript({
        lab_backtests: { value: [mine, other] },
        // Asked for newest first; the script crosses into the page as data, so answers go in turn.
        lab_backtest: [{ value: backtestDetail(mine) }, { value: backtestDetail(other) }],
        lab_backtest_results: { value: backtestResults('BT-0002', 400, 30) },
      }),
      width: 1400,
      height: 1000,
    });
    const requests: string[] = [];
    page.on('request', (r) => requests.push(r.url()));
    await page.locator('.home-headline').waitFor();
    await page.getByRole('button', { name: 'Projects' }).first().click();
    await page.locator('.project-card', { hasText: 'Trading' }).click();
    await page.getByRole('tab', { name: 'Dashboard' }).click();
    await page.locator('.lab-chart[data-chart="Equity curve, net solid and gross dashed"][data-drawn="true"]').waitFor();
    const comparison = page.locator('.lab-chart[data-chart="Equity comparison"][data-drawn="true"]');
    await comparison.waitFor();
    await comparison.scrollIntoViewIfNeeded();
    await page.screenshot({ path: `${shotDir}lab-dashboard.png`, fullPage: false });
    const box = (await comparison.boundingBox())!;
    await page.mouse.move(box.x + box.width * 0.5, box.y + box.height * 0.5);
    const tip = page.locator('.lab-chart[data-chart="Equity comparison"] .chart-tip-title').locator('..');
    await expect.poll(() => tip.textContent()).toContain(hostileName);
    await expect.poll(() => tip.locator('img').count()).toBe(0);
    expect(requests.filter((u) => u.includes('tracker.example'))).toEqual([]);
  });
});
