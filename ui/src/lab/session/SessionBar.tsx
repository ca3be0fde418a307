// The session pill in the workspace header.
import type { LabSession } from '../types';

export function SessionBar({ session }: { session: LabSession }) {
  return <span className="lab-session-pill">{session.name}</span>;
}
