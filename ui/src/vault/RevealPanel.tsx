// A revealed secret under its row: shown for 20 seconds with a countdown, then dropped.
import { useEffect, useState } from 'react';
import type { Revealed } from './vaultModel';

export const REVEAL_MS = 20_000;
const TICK_MS = 250;
const MASK = '••••••••••••';

interface Props {
  revealed: Revealed;
  reducedMotion: boolean;
  onCopy: () => void;
  onHide: () => void;
}

export function RevealPanel({ revealed, reducedMotion, onCopy, onHide }: Props) {
  const [openedAt] = useState(() => Date.now());
  const [now, setNow] = useState(openedAt);
  const [masked, setMasked] = useState(false);
  const left = Math.max(0, REVEAL_MS - (now - openedAt));

  useEffect(() => {
    const tick = setInterval(() => setNow(Date.now()), TICK_MS);
    const end = setTimeout(onHide, REVEAL_MS);
    return () => {
      clearInterval(tick);
      clearTimeout(end);
    };
    // The panel's life is fixed when it opens; a new reveal mounts a new panel.
  }, []);

  return (
    <div className="reveal-panel" role="region" aria-label="Revealed secret">
      <div className="reveal-secret mono">
        {revealed.secret === null ? <span className="list-note">No secret saved.</span> : masked ? MASK : revealed.secret}
      </div>
      {revealed.notes !== null && !masked && <div className="reveal-notes">{revealed.notes}</div>}
      <div className="reveal-bar">
        <div
          className={`reveal-bar-fill${reducedMotion ? '' : ' animated'}`}
          style={reducedMotion ? { width: `${(left / REVEAL_MS) * 100}%` } : { animationDuration: `${REVEAL_MS}ms` }}
        />
      </div>
      <div className="reveal-actions">
        <span className="reveal-countdown">Hides in {Math.ceil(left / 1000)} s</span>
        <button type="button" className="ghost-button small" onClick={() => setMasked(!masked)}>
          {masked ? 'Show' : 'Mask'}
        </button>
        {revealed.secret !== null && (
          <button type="button" className="ghost-button small" onClick={onCopy}>
            Copy (clears in 30 s)
          </button>
        )}
        <button type="button" className="ghost-button small" onClick={onHide}>
          Hide
        </button>
      </div>
    </div>
  );
}
