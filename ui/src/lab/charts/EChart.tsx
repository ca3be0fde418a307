// One ECharts canvas in a React tree: created on mount, fed its option whenever it changes, resized
// with its box and disposed on unmount. Once a frame is rendered the element is marked `data-drawn`.
import { useEffect, useRef, type CSSProperties } from 'react';
import { echarts, type ChartOption } from './echarts';

export type ChartInstance = ReturnType<typeof echarts.init>;

interface EChartProps {
  option: ChartOption;
  height: number;
  /** What the chart shows, for assistive technology (the canvas itself says nothing). */
  label: string;
  className?: string;
  /** Called once with the instance after it exists, e.g. to follow the axis pointer. */
  onChart?: (chart: ChartInstance) => void;
}

export function EChart({ option, height, label, className, onChart }: EChartProps) {
  const box = useRef<HTMLDivElement>(null);
  const chart = useRef<ChartInstance | null>(null);
  const onChartRef = useRef(onChart);
  onChartRef.current = onChart;

  useEffect(() => {
    const element = box.current;
    if (!element) return;
    const instance = echarts.init(element, undefined, { renderer: 'canvas' });
    chart.current = instance;
    instance.on('finished', () => element.setAttribute('data-drawn', 'true'));
    onChartRef.current?.(instance);
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(() => instance.resize());
    observer?.observe(element);
    return () => {
      observer?.disconnect();
      instance.dispose();
      chart.current = null;
    };
  }, []);

  useEffect(() => {
    const element = box.current;
    element?.removeAttribute('data-drawn');
    chart.current?.setOption(option, { notMerge: true, lazyUpdate: false });
  }, [option]);

  const style: CSSProperties = { height, width: '100%' };
  return <div ref={box} className={`lab-chart${className ? ` ${className}` : ''}`} style={style} role="img" aria-label={label} data-chart={label} />;
}
