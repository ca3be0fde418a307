// Markdown of replies and project notes. Text from a model or a file is shown, never obeyed: raw HTML
// stays literal text, images are not fetched (their alt text stands in), and a link never navigates the
// web view; a click hands it to `onLink`, which decides whether anything is opened at all.
import { memo, type MouseEvent, type ReactNode } from 'react';
import ReactMarkdown, { type Components } from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { errorMessage } from '../ipc';
import { openUrl } from '../shell';
import { toast } from '../stores/toasts';

const OPENABLE = /^(https?|mailto):/i;

/** Whether a link may leave the app: web and mail links only. */
export function isOpenableLink(href: string): boolean {
  return OPENABLE.test(href.trim());
}

/**
 * A clicked link: "#…" does nothing, web and mail links go to `open`, and anything else
 * (javascript:, file:, a bare path) is refused with a toast naming it.
 */
export function followLink(href: string, open: (link: string) => void): void {
  const link = href.trim();
  if (link === '' || link.startsWith('#')) return;
  if (!isOpenableLink(link)) {
    toast.warning('Orvo only opens web and email links', { description: link });
    return;
  }
  open(link);
}

/** A link clicked in a reply opens with the shell's URL opener. */
export function openReplyLink(href: string): void {
  followLink(href, (link) =>
    openUrl(link).catch((failure: unknown) => toast.error("Couldn't open the link", { description: errorMessage(failure) })),
  );
}

// Keep the written address for the click handler; whether it is ever used is decided there.
const keepUrl = (url: string) => url;

function components(onLink: (href: string) => void): Components {
  return {
    a({ href, children }) {
      const target = href ?? '';
      const click = (event: MouseEvent) => {
        event.preventDefault();
        onLink(target);
      };
      return (
        <a
          className="md-link"
          href={isOpenableLink(target) ? target : undefined}
          role="link"
          tabIndex={0}
          title={target || undefined}
          onClick={click}
          onKeyDown={(event) => {
            if (event.key === 'Enter') click(event as unknown as MouseEvent);
          }}
        >
          {children}
        </a>
      );
    },
    img({ alt }) {
      return alt ? <span className="md-image-alt">[{alt}]</span> : null;
    },
    input({ checked, type }) {
      if (type !== 'checkbox') return null;
      return <input type="checkbox" checked={Boolean(checked)} readOnly disabled className="md-task" />;
    },
  };
}

const chatComponents = components(openReplyLink);

interface MarkdownProps {
  text: string;
  /** What a clicked link does; replies use the shell's URL opener. */
  onLink?: (href: string) => void;
  className?: string;
}

function MarkdownView({ text, onLink, className }: MarkdownProps): ReactNode {
  return (
    <div className={`markdown${className ? ` ${className}` : ''}`}>
      <ReactMarkdown remarkPlugins={[remarkGfm]} urlTransform={keepUrl} components={onLink ? components(onLink) : chatComponents}>
        {text}
      </ReactMarkdown>
    </div>
  );
}

/** One markdown text; unchanged texts are not rendered again, which keeps finished paragraphs still. */
export const Markdown = memo(MarkdownView);
