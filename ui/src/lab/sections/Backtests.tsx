// The Backtesting section of the lab workspace.
import type { SectionProps } from './sectionProps';

export function BacktestingView(_props: SectionProps) {
  return (
    <div className="lab-card lab-placeholder">
      <h3>Backtesting</h3>
      <p className="lab-dim">This section isn't available in this build yet.</p>
    </div>
  );
}
