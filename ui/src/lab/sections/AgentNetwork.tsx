// The Agent Network section of the lab workspace.
import type { SectionProps } from './sectionProps';

export function AgentNetwork(_props: SectionProps) {
  return (
    <div className="lab-card lab-placeholder">
      <h3>Agent Network</h3>
      <p className="lab-dim">This section isn't available in this build yet.</p>
    </div>
  );
}
