// A project's mark as it is drawn: a glyph the UI draws itself where a font may lack it (the Trading lab's chart
// emoji, which a desktop without an emoji font shows as an empty box), else the text mark.
import { projectMark } from './projectModel';

/** The glyph the Trading project is made with. */
export const CHART_GLYPH = '\u{1F4C8}';

export function MarkGlyph({ project }: { project: { glyph: string | null; name: string } }) {
  if (project.glyph?.trim() === CHART_GLYPH)
    return (
      <svg className="mark-glyph" viewBox="0 0 24 24" width="62%" height="62%" role="img" aria-label="Chart">
        <path d="M4 19h16" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" opacity="0.55" />
        <path d="M5 15l4.5-4.5 3.5 3 6-6.5" fill="none" stroke="currentColor" strokeWidth="2.2" strokeLinecap="round" strokeLinejoin="round" />
        <path d="M14.5 7h4.5v4.5" fill="none" stroke="currentColor" strokeWidth="2.2" strokeLinecap="round" strokeLinejoin="round" />
      </svg>
    );
  return <>{projectMark(project)}</>;
}
