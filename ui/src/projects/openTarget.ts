// Opening what a project points at: its links and folders through the core's opener.
import { followLink } from '../chat/Markdown';
import { errorMessage, invoke } from '../ipc';
import { toast } from '../stores/toasts';

export function openLink(url: string): void {
  invoke('system_open', { target: url }).catch((failure: unknown) =>
    toast.error("Couldn't open link", { description: errorMessage(failure) }),
  );
}

/** A link clicked in the notes preview: web and mail links only, as in replies. */
export function openNotesLink(href: string): void {
  followLink(href, openLink);
}
