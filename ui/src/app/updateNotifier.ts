// The update notice: when the core announces an update, a lasting toast offers to restart into it, or, when
// this account cannot replace the installation, says what to do instead of offering an install that would fail.
import { useEffect } from 'react';
import { errorMessage, invoke, subscribe } from '../ipc';
import { toast } from '../stores/toasts';

export function useUpdateNotifier(): void {
  useEffect(
    () =>
      subscribe<{ version?: string; installBlocked?: string }>('app://update-available', (payload) => {
        if (typeof payload?.installBlocked === 'string') {
          toast.show(`Orvo ${payload.version ?? ''} is available`, {
            id: 'orvo-update',
            description: payload.installBlocked,
            durationMs: null,
          });
          return;
        }
        toast.show(`Orvo ${payload?.version ?? ''} is ready`, {
          id: 'orvo-update',
          description: 'Restart Orvo to get the new version.',
          durationMs: null,
          action: {
            label: 'Restart',
            onClick: () =>
              void invoke('app_update_install').catch((failure: unknown) =>
                toast.error("Couldn't update", { description: errorMessage(failure) }),
              ),
          },
        });
      }),
    [],
  );
}
