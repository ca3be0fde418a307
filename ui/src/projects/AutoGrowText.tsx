// A text area that grows with its text between a least and a most number of rows.
import { useLayoutEffect, useRef, type TextareaHTMLAttributes } from 'react';

interface Props extends TextareaHTMLAttributes<HTMLTextAreaElement> {
  minRows?: number;
  maxRows: number;
  value: string;
}

export function AutoGrowText({ minRows = 1, maxRows, value, className, ...rest }: Props) {
  const area = useRef<HTMLTextAreaElement>(null);
  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    const line = parseFloat(getComputedStyle(el).lineHeight) || 20;
    el.style.height = 'auto';
    const height = Math.min(Math.max(el.scrollHeight, minRows * line), maxRows * line);
    el.style.height = `${height}px`;
  }, [value, minRows, maxRows]);
  return <textarea ref={area} rows={minRows} value={value} className={`text-area autogrow ${className ?? ''}`} {...rest} />;
}
