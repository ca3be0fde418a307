// A copy-to-clipboard button that reads "Copied" for a moment after it worked.
import { useEffect, useRef, useState } from 'react';
import { writeClipboardText } from '../../shell';

export const COPIED_MS = 1400;

export function CopyButton({ text, label = 'Copy' }: { text: string; label?: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  return (
    <button
      type="button"
      className="ghost-button lab-copy"
      onClick={() => {
        writeClipboardText(text).then(
          () => {
            setCopied(true);
            if (timer.current) clearTimeout(timer.current);
            timer.current = setTimeout(() => setCopied(false), COPIED_MS);
          },
          () => {},
        );
      }}
    >
      {copied ? 'Copied' : label}
    </button>
  );
}
