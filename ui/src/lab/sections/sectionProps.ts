/** What the workspace hands every section: the route's focus (a record id or a card key). */
export interface SectionProps {
  focus?: string;
}
