// The bar shown on screen while Orvo operates the mouse and keyboard. Always dark.
import { useEffect, useState } from 'react';
import type { ControlActivity } from '../commands';
import { errorMessage, EVENTS, invoke, subscribe } from '../ipc';
import type { Settings } from '../stores/settings';
import './views.css';

/** A shortcut as a key label: "Control" reads "Ctrl", "Escape" reads "Esc". */
export function shortcutLabel(keys: string | null): string | null {
  if (!keys) return null;
  const names: Record<string, string> = { Super: 'Super', Control: 'Ctrl', CommandOrControl: 'Ctrl', Escape: 'Esc' };
  return keys
    .split('+')
    .map((part) => names[part] ?? part)
    .join('+');
}

/** The newer of two records by `at`: an older status answer never replaces a newer event. */
export function newerActivity(held: ControlActivity | null, incoming: ControlActivity): ControlActivity {
  if (held && held.at > incoming.at) return held;
  return incoming;
}

export function ControlHud() {
  const [activity, setActivity] = useState<ControlActivity | null>(null);
  const [stopping, setStopping] = useState(false);
  const [stopKeys, setStopKeys] = useState<string | null>(null);

  useEffect(() => {
    let alive = true;
    invoke('control_status')
      .then((status) => alive && setActivity((held) => newerActivity(held, status)))
      .catch(() => {});
    invoke('settings_get')
      .then((s) => alive && setStopKeys(s?.controlStopShortcut ?? null))
      .catch(() => {});
    const offActivity = subscribe<ControlActivity>(EVENTS.controlActivity, (record) => {
      if (alive) setActivity(record);
    });
    const offSettings = subscribe<Partial<Settings>>(EVENTS.settingsChanged, (s) => {
      if (alive) setStopKeys(s?.controlStopShortcut ?? null);
    });
    return () => {
      alive = false;
      offActivity();
      offSettings();
    };
  }, []);

  const stop = () => {
    setStopping(true);
    invoke('control_stop')
      .catch((failure: unknown) => console.error('[hud] stop failed:', errorMessage(failure)))
      .finally(() => setStopping(false));
  };

  const label = shortcutLabel(stopKeys);
  const action = activity?.action.trim() ?? '';
  return (
    <div className="hud">
      <div className="hud-bar" role="status">
        <span className="hud-dot" />
        <span className="hud-text">
          {activity?.device ? `Controlled by Orvo · ${activity.device}` : 'Orvo is controlling this PC'}
          {action && <span className="hud-action">· {action}</span>}
        </span>
        <button className="hud-stop" onClick={stop} disabled={stopping}>
          Stop
          {label && <span className="kbd">{label}</span>}
        </button>
      </div>
    </div>
  );
}
