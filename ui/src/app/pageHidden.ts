// Marks the document while its window is hidden (to the tray or minimised), so that styles can pause what
// would otherwise keep running behind it.
export function followPageVisibility(doc: Document = document): () => void {
  const mark = () => doc.documentElement.setAttribute('data-page-hidden', doc.hidden ? 'true' : 'false');
  mark();
  doc.addEventListener('visibilitychange', mark);
  return () => doc.removeEventListener('visibilitychange', mark);
}
