// Starting a chat about a project: an untouched empty chat of the project is reused, else one is made.
import { errorMessage } from '../ipc';
import { useChat } from '../chat/store';
import { HOME_COMPOSER, useComposer } from '../chat/composer';
import { useRouter } from '../stores/router';
import { toast } from '../stores/toasts';

/**
 * Opens a chat for the project (or the home composer without one); resolves to its conversation id,
 * or null when there is none (a failed creation has been reported already).
 */
export async function startProjectChat(projectId: string | null | undefined): Promise<string | null> {
  const router = useRouter.getState();
  const composer = useComposer.getState();
  if (!projectId) {
    router.go({ name: 'home' });
    composer.requestFocus(HOME_COMPOSER);
    return null;
  }
  const chat = useChat.getState();
  const reusable = chat.conversations.find(
    (c) =>
      c.projectId === projectId &&
      c.messageCount === 0 &&
      !chat.streaming[c.id] &&
      (chat.byId[c.id]?.messages.length ?? 0) === 0,
  );
  let id = reusable?.id;
  if (!id) {
    try {
      id = (await chat.create(projectId)).id;
    } catch (failure) {
      toast.error("Couldn't start a project chat", { description: errorMessage(failure) });
      return null;
    }
  }
  useRouter.getState().go({ name: 'chat', conversationId: id });
  useComposer.getState().requestFocus(id);
  return id;
}
