// The Data Sources section of the lab workspace.
import type { SectionProps } from './sectionProps';

export function DataSourcesView(_props: SectionProps) {
  return <div className="lab-card lab-placeholder" />;
}
