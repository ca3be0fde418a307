// The Sessions section of the lab workspace.
import type { SectionProps } from './sectionProps';

export function SessionsView(_props: SectionProps) {
  return <div className="lab-card lab-placeholder" />;
}
