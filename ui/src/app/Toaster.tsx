import { toast, useToasts } from '../stores/toasts';

export function Toaster({ placement = 'bottom-right' }: { placement?: 'bottom-right' | 'top-center' }) {
  const toasts = useToasts((s) => s.toasts);
  return (
    <div className={`toaster ${placement}`} role="region" aria-label="Notifications">
      {toasts.map((t) => (
        <div key={t.id} className={`toast toast-${t.tone}`} role={t.tone === 'error' ? 'alert' : 'status'}>
          <span className={`tone-dot tone-${t.tone === 'error' ? 'danger' : t.tone === 'info' ? 'neutral' : t.tone}`} />
          <div className="toast-body">
            <div className="toast-title">{t.title}</div>
            {t.description && <div className="toast-description">{t.description}</div>}
          </div>
          {t.action && (
            <button
              className="toast-action"
              onClick={() => {
                toast.dismiss(t.id);
                t.action!.onClick();
              }}
            >
              {t.action.label}
            </button>
          )}
        </div>
      ))}
    </div>
  );
}
