// Chart colours from the theme's custom properties, read when a chart is built so both themes apply.

export interface ChartPalette {
  text: string;
  muted: string;
  grid: string;
  accent: string;
  up: string;
  down: string;
  warning: string;
  zoneDemand: string;
  zoneSupply: string;
  series: string[];
}

const FALLBACK: ChartPalette = {
  text: '#d9d9e3',
  muted: '#8b8b99',
  grid: 'rgba(139,139,153,0.18)',
  accent: '#9d6bff',
  up: '#3dd68c',
  down: '#ff6b6b',
  warning: '#f5b94a',
  zoneDemand: 'rgba(61,214,140,0.16)',
  zoneSupply: 'rgba(255,107,107,0.16)',
  series: ['#9d6bff', '#4ab3f5', '#f5b94a', '#3dd68c', '#ff8fb1'],
};

function cssVar(style: CSSStyleDeclaration | null, name: string, fallback: string): string {
  const value = style?.getPropertyValue(name).trim();
  return value ? value : fallback;
}

export function chartPalette(): ChartPalette {
  const style = typeof document === 'undefined' ? null : getComputedStyle(document.documentElement);
  const up = cssVar(style, '--success', FALLBACK.up);
  const down = cssVar(style, '--danger', FALLBACK.down);
  const accent = cssVar(style, '--accent', FALLBACK.accent);
  return {
    ...FALLBACK,
    text: cssVar(style, '--text', FALLBACK.text),
    muted: cssVar(style, '--text-dim', FALLBACK.muted),
    accent,
    up,
    down,
    warning: cssVar(style, '--warning', FALLBACK.warning),
    series: [accent, ...FALLBACK.series.slice(1)],
  };
}
