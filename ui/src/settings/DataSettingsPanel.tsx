// Where Orvo keeps its data, and clearing the saved conversations.
import { useCallback, useEffect, useState } from 'react';
import { ConfirmDialog } from '../app/Dialog';
import { errorMessage, invoke, isDesktopApp, NO_BACKEND_MESSAGE } from '../ipc';
import { useChat } from '../chat/store';
import { useRouter } from '../stores/router';
import { toast } from '../stores/toasts';
import { Panel, Row } from './controls';
import { useAppInfo } from './panelHelpers';

const plural = (n: number) => `${n} conversation${n === 1 ? '' : 's'}`;

export function DataSettingsPanel() {
  const { info, error } = useAppInfo();
  const [count, setCount] = useState<number | null>(null);
  const [countError, setCountError] = useState<string | null>(null);
  const [asking, setAsking] = useState(false);
  const [deleting, setDeleting] = useState(false);

  const recount = useCallback(() => {
    if (!isDesktopApp()) {
      setCountError(NO_BACKEND_MESSAGE);
      return;
    }
    invoke('conversations_list').then(
      (list) => {
        setCount(list.length);
        setCountError(null);
      },
      (failure: unknown) => setCountError(errorMessage(failure)),
    );
  }, []);
  useEffect(recount, [recount]);

  const open = (run: () => Promise<unknown>, failureTitle: string) =>
    run().catch((failure: unknown) => toast.error(failureTitle, { description: errorMessage(failure) }));

  const deleteAll = async () => {
    setAsking(false);
    setDeleting(true);
    try {
      const list = await invoke('conversations_list');
      let failed = 0;
      for (const conversation of list) {
        try {
          await invoke('conversation_delete', { id: conversation.id });
        } catch {
          failed += 1;
        }
      }
      void useChat.getState().loadList();
      if (useRouter.getState().route.name === 'chat') useRouter.getState().go({ name: 'home' });
      if (failed === 0) toast.success('All conversations deleted');
      else toast.error(`${plural(failed)} couldn't be deleted`, { description: 'Try again in a moment.' });
    } catch (failure) {
      toast.error("Couldn't delete conversations", { description: errorMessage(failure) });
    } finally {
      setDeleting(false);
      recount();
    }
  };

  const folderNote = info ? undefined : (error ?? 'Loading…');
  return (
    <Panel id="data" title="Data" description="Everything Orvo keeps stays on this PC.">
      <Row label="Data folder" description={<span className="mono">{info?.dataDir ?? folderNote}</span>}>
        <button type="button" className="ghost-button small" disabled={!info?.dataDir} onClick={() => open(() => invoke('open_data_dir'), "Couldn't open the data folder")}>
          Open
        </button>
      </Row>
      <Row label="Logs folder" description={<span className="mono">{info?.logDir ?? folderNote}</span>}>
        <button
          type="button"
          className="ghost-button small"
          disabled={!info?.logDir}
          onClick={() => open(() => invoke('system_open', { target: info!.logDir! }), "Couldn't open the logs folder")}
        >
          Open
        </button>
      </Row>
      <Row
        label="Conversations"
        description={countError ?? (count === null ? 'Counting…' : count === 0 ? 'No saved conversations.' : `${count} saved conversation${count === 1 ? '' : 's'}.`)}
      >
        <button type="button" className="ghost-button small danger" disabled={!count || deleting} onClick={() => setAsking(true)}>
          Delete all…
        </button>
      </Row>
      {asking && count !== null && (
        <ConfirmDialog
          title={`Delete ${plural(count)}?`}
          description="They're removed from this PC for good."
          confirmLabel="Delete"
          danger
          onCancel={() => setAsking(false)}
          onConfirm={() => void deleteAll()}
        />
      )}
    </Panel>
  );
}
