// An attached file: a picture for images inside the app (served from its private copy), else a chip.
import { useState } from 'react';
import { isDesktopApp } from '../ipc';
import type { Attachment } from './types';
import { localFileUrl, openAttachment } from './attachments';
import { formatBytes } from './format';

export function AttachmentView({ attachment, onRemove }: { attachment: Attachment; onRemove?: () => void }) {
  const [broken, setBroken] = useState(false);
  const picture = attachment.kind === 'image' && isDesktopApp() && !broken;
  return (
    <span className={`attachment${picture ? ' image' : ''}`}>
      <button className="attachment-open" title={attachment.name} onClick={() => openAttachment(attachment)}>
        {picture ? (
          <img src={localFileUrl(attachment.path)} alt={attachment.name} onError={() => setBroken(true)} />
        ) : (
          <>
            <span className="attachment-name">{attachment.name}</span>
            <span className="attachment-size">{formatBytes(attachment.size)}</span>
          </>
        )}
      </button>
      {onRemove && (
        <button className="attachment-remove" aria-label={`Remove ${attachment.name}`} onClick={onRemove}>
          ×
        </button>
      )}
    </span>
  );
}
