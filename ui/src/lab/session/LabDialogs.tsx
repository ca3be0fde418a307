// The dialogs of the lab workspace that any section opens: starting a session and the lab settings.
import { LabSettingsDialog } from './LabSettingsDialog';
import { StartSessionDialog } from './StartSessionDialog';

export function LabDialogs() {
  return (
    <>
      <StartSessionDialog />
      <LabSettingsDialog />
    </>
  );
}
