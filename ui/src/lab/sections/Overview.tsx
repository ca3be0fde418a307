// The Overview section of the lab workspace.
import type { SectionProps } from './sectionProps';

export function LabOverview(_props: SectionProps) {
  return <div className="lab-card lab-placeholder" />;
}
