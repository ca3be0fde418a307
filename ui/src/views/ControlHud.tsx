// The bar shown on screen while Orvo operates the mouse and keyboard. Always dark.
import { useEffect, useState } from 'react';
import { errorMessage, invoke } from '../ipc';
import './views.css';

/** A shortcut as a key label: "Super" reads "Win", "Control" reads "Ctrl", "Escape" reads "Esc". */
export function shortcutLabel(keys: string | null): string | null {
  if (!keys) return null;
  const names: Record<string, string> = { Super: 'Win', Control: 'Ctrl', CommandOrControl: 'Ctrl', Escape: 'Esc' };
  return keys
    .split('+')
    .map((part) => names[part] ?? part)
    .join('+');
}

export function ControlHud() {
  const [stopping, setStopping] = useState(false);
  const [stopKeys, setStopKeys] = useState<string | null>(null);

  useEffect(() => {
    let alive = true;
    invoke('settings_get')
      .then((s) => alive && setStopKeys(s?.controlStopShortcut ?? null))
      .catch(() => {});
    return () => {
      alive = false;
    };
  }, []);

  const stop = () => {
    setStopping(true);
    invoke('control_stop')
      .catch((failure: unknown) => console.error('[hud] stop failed:', errorMessage(failure)))
      .finally(() => setStopping(false));
  };

  const label = shortcutLabel(stopKeys);
  return (
    <div className="hud">
      <div className="hud-bar" role="status">
        <span className="hud-dot" />
        <span className="hud-text">Orvo is controlling this PC</span>
        <button className="hud-stop" onClick={stop} disabled={stopping}>
          Stop
          {label && <span className="kbd">{label}</span>}
        </button>
      </div>
    </div>
  );
}
