import { useEffect, useState } from 'react';
import { invoke, isDesktopApp } from '../ipc';
import { dragWindow, windowOps } from '../shell';
import { useSettings } from '../stores/settings';
import { WindowClose, WindowMaximize, WindowMinimize, WindowRestore } from './Icons';

export function TitleBar() {
  const [maximized, setMaximized] = useState(false);

  useEffect(() => {
    if (!isDesktopApp()) return;
    let alive = true;
    const read = () =>
      windowOps
        .isMaximized()
        .then((value) => alive && setMaximized(Boolean(value)))
        .catch(() => {});
    void read();
    const off = windowOps.onResized(() => void read());
    return () => {
      alive = false;
      off();
    };
  }, []);

  const act = (operation: () => Promise<unknown>) => () => {
    if (isDesktopApp()) operation().catch(() => {});
  };

  const close = async () => {
    if (useSettings.getState().settings.startup.closeToTray) {
      try {
        await invoke('window_close_requested');
      } catch {
        await windowOps.hide().catch(() => {});
      }
    } else {
      await windowOps.close().catch(() => {});
    }
  };

  return (
    <header className="titlebar" onMouseDown={dragWindow}>
      <div className="titlebar-drag" />
      <button className="window-button" aria-label="Minimize" title="Minimize" onClick={act(windowOps.minimize)}>
        <WindowMinimize />
      </button>
      <button
        className="window-button"
        aria-label={maximized ? 'Restore' : 'Maximize'}
        title={maximized ? 'Restore' : 'Maximize'}
        onClick={act(windowOps.toggleMaximize)}
      >
        {maximized ? <WindowRestore /> : <WindowMaximize />}
      </button>
      <button className="window-button close" aria-label="Close" title="Close" onClick={act(close)}>
        <WindowClose />
      </button>
    </header>
  );
}
