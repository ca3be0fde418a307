// The one confirmation before a conversation and its messages are deleted.
import { ConfirmDialog } from '../app/Dialog';
import { useChat } from './store';

export function ConfirmDeleteConversation({ conversationId, title, onClose }: { conversationId: string; title: string; onClose: () => void }) {
  return (
    <ConfirmDialog
      title="Delete this conversation?"
      description={`“${title}” and all of its messages will be removed from this computer. This can't be undone.`}
      confirmLabel="Delete"
      danger
      onConfirm={() => {
        onClose();
        // A failure is reported by the store.
        useChat.getState().remove(conversationId).catch(() => {});
      }}
      onCancel={onClose}
    />
  );
}
