// The dialogs of the lab workspace that any section opens: starting a session and the lab settings.
export function LabDialogs() {
  return null;
}
