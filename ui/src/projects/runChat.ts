// The project screens' chat buttons: a failure the chat start did not report itself gets one toast.
import { errorMessage } from '../ipc';
import { toast } from '../stores/toasts';
import { startProjectChat } from './startProjectChat';

export function chatAboutProject(projectId: string | null): void {
  startProjectChat(projectId).catch((failure: unknown) => toast.error("Couldn't start a chat", { description: errorMessage(failure) }));
}
