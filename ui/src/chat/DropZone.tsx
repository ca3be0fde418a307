// Lets a screen take files dragged onto the window into one composer, with the "Drop to attach" cover.
import { useEffect, useState } from 'react';
import { importPaths, registerDropTarget } from './attachments';

export function useDropTarget(composerKey: string): number {
  const [count, setCount] = useState(0);
  useEffect(
    () =>
      registerDropTarget({
        onEnter: setCount,
        onLeave: () => setCount(0),
        onDrop: (paths) => void importPaths(composerKey, paths),
      }),
    [composerKey],
  );
  return count;
}

export function DropOverlay({ count }: { count: number }) {
  if (count <= 0) return null;
  return (
    <div className="drop-overlay" role="status">
      <div className="drop-title">Drop to attach</div>
      <div className="drop-note">
        {count === 1 ? '1 file' : `${count} files`} · Orvo keeps a private copy
      </div>
    </div>
  );
}

/** The drop target of the home page: its files go to the home composer. */
export function HomeDropTarget({ composerKey }: { composerKey: string }) {
  return <DropOverlay count={useDropTarget(composerKey)} />;
}
