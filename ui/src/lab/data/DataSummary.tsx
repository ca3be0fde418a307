// The data-sources summary of the live session panel.
export function DataSummary() {
  return null;
}
