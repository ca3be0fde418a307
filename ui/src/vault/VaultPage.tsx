// The vault route: the owner's items with search and filter, reveal and copy, the editor and the access log.
// The data and its actions live in the vault store; the page keeps only what it shows.
import { useEffect, useRef, useState } from 'react';
import { useDismiss } from '../chat/PopupMenu';
import { ConfirmDialog } from '../app/Dialog';
import { useClock } from '../lib/clock';
import { formatAgo } from '../lib/format';
import { useSettings } from '../stores/settings';
import { prefersReducedMotion } from '../theme';
import { RevealPanel } from './RevealPanel';
import { VaultAccessLog } from './VaultAccessLog';
import { useVault } from './useVault';
import { VaultItemEditor } from './VaultItemEditor';
import {
  accessInfo,
  claudeKeyId,
  entrySubtitle,
  filterEntries,
  KINDS,
  noMatchText,
  type VaultEntry,
  type VaultKind,
  type VaultStatus,
} from './vaultModel';
import './vault.css';

const KIND_ICONS: Record<VaultKind, string> = {
  login: 'M8 11V8a4 4 0 1 1 8 0v3M6 11h12v9H6z',
  apiKey: 'M14 10a4 4 0 1 0-3.5 4L9 15.5V18H7v2H4v-3l6-6',
  email: 'M3 6h18v12H3zM3 7l9 6 9-6',
  note: 'M6 3h9l4 4v14H6zM9 12h7M9 16h5',
};

function KindIcon({ kind }: { kind: VaultKind }) {
  return (
    <svg className="kind-icon" viewBox="0 0 24 24" width="18" height="18" fill="none" stroke="currentColor" strokeWidth="1.7" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d={KIND_ICONS[kind]} />
    </svg>
  );
}

function AddMenu({ onPick }: { onPick: (kind: VaultKind) => void }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useDismiss(open, box, () => setOpen(false));
  return (
    <div className="menu-anchor" ref={box}>
      <button type="button" className="primary-button" aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen(!open)}>
        Add item
      </button>
      {open && (
        <div className="menu" role="menu">
          {KINDS.map((k) => (
            <button
              type="button"
              role="menuitem"
              key={k.kind}
              className="menu-item"
              onClick={() => {
                setOpen(false);
                onPick(k.kind);
              }}
            >
              <KindIcon kind={k.kind} />
              {k.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

function RowMenu({ title, onEdit, onDelete }: { title: string; onEdit: () => void; onDelete: () => void }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useDismiss(open, box, () => setOpen(false));
  return (
    <div className="menu-anchor" ref={box}>
      <button type="button" className="icon-button" aria-label={`More for ${title}`} aria-haspopup="menu" onClick={() => setOpen(!open)}>
        ⋯
      </button>
      {open && (
        <div className="menu right" role="menu">
          <button type="button" role="menuitem" className="menu-item" onClick={() => (setOpen(false), onEdit())}>
            Edit…
          </button>
          <button type="button" role="menuitem" className="menu-item danger" onClick={() => (setOpen(false), onDelete())}>
            Delete…
          </button>
        </div>
      )}
    </div>
  );
}

const HELLO = 'System authentication';

const NO_AUTHENTICATION = "Reveal and copy need system authentication, which isn't set up on this PC.";

/** What the owner is told before deleting an item; the key the Claude connection uses gets a warning. */
export function deleteDescription(item: VaultEntry, items: VaultEntry[], claudeMode: string): string {
  const plain = "It's removed from your vault for good, and Orvo can no longer use it. This can't be undone.";
  if (claudeKeyId(items) !== item.id) return plain;
  if (claudeMode === 'apiKey')
    return `Orvo connects to Claude with this key. Without it, chats stop working until you save another Anthropic key or switch how Orvo connects in Settings. ${plain}`;
  return `It's the Anthropic key that "Use API key" in Settings connects with. ${plain}`;
}

function statusLine(status: VaultStatus | null): string {
  if (!status) return 'Your secrets, encrypted on this PC.';
  if (!status.ready) return "Locked — the encryption key isn't available.";
  return `Encrypted with AES-256 · key protected by the system keyring · ${
    status.helloAvailable ? `${HELLO} required to reveal` : `${HELLO} isn't set up on this PC`
  }`;
}

export function VaultPage() {
  const { status, statusError, items, itemsError, revealed, revealing, verifying, changes, load, copy, reveal, hide, saved } =
    useVault();
  const [search, setSearch] = useState('');
  const [kind, setKind] = useState<VaultKind | 'all'>('all');
  const [editor, setEditor] = useState<{ kind: VaultKind; item: VaultEntry | null } | null>(null);
  const [deleting, setDeleting] = useState<VaultEntry | null>(null);
  const now = useClock(60_000);
  const reducedMotion = prefersReducedMotion(useSettings((s) => s.settings));
  const claudeMode = useSettings((s) => s.settings.claude.mode);

  useEffect(() => {
    const { follow, load } = useVault.getState();
    const unfollow = follow();
    void load();
    return unfollow;
  }, []);

  const remove = async (item: VaultEntry) => {
    setDeleting(null);
    await useVault.getState().remove(item);
  };

  const ready = status?.ready === true;
  // Without system authentication the core refuses every reveal and copy: the buttons say so up front.
  const canReveal = status?.helloAvailable === true;
  const shown = items ? filterEntries(items, search, kind) : [];

  let body;
  if (statusError) {
    body = (
      <div className="vault-state" role="alert">
        <h2>Couldn't open the vault</h2>
        <p>{statusError}</p>
        <button type="button" className="pill-button" onClick={() => void load()}>
          Try again
        </button>
      </div>
    );
  } else if (status && !status.ready) {
    body = (
      <div className="vault-state locked">
        <h2>The vault is locked</h2>
        <p>
          Orvo couldn't get its encryption key from the system keyring, so nothing can be read or saved right now. Your items stay
          encrypted on disk. Signing in to the system as the same user usually fixes this.
        </p>
        <button type="button" className="pill-button" onClick={() => void load()}>
          Try again
        </button>
      </div>
    );
  } else if (itemsError) {
    body = (
      <div className="vault-state" role="alert">
        <h2>Couldn't load your items</h2>
        <p>{itemsError}</p>
        <button type="button" className="pill-button" onClick={() => void load()}>
          Try again
        </button>
      </div>
    );
  } else if (!items) {
    body = <p className="list-note">Loading…</p>;
  } else if (items.length === 0) {
    body = (
      <div className="vault-state">
        <h2>Your vault is empty</h2>
        <p>Keep passwords, API keys and email accounts here. Orvo only uses an item when you allow it — and every use is logged.</p>
        <AddMenu onPick={(k) => setEditor({ kind: k, item: null })} />
      </div>
    );
  } else {
    body = (
      <>
        <div className="vault-tools">
          <input className="text-input search" type="search" aria-label="Search the vault" placeholder="Search" value={search} onChange={(e) => setSearch(e.target.value)} />
          <div className="segmented" role="radiogroup" aria-label="Kind">
            {[{ kind: 'all' as const, filter: 'All' }, ...KINDS].map((k) => (
              <button type="button" key={k.kind} role="radio" className="segment" aria-checked={kind === k.kind} onClick={() => setKind(k.kind)}>
                {k.filter}
              </button>
            ))}
          </div>
        </div>
        {!canReveal && (
          <p className="field-note vault-auth-note" id="vault-no-auth">
            {NO_AUTHENTICATION}
          </p>
        )}
        {shown.length === 0 ? (
          <p className="list-note">{noMatchText(search, kind)}</p>
        ) : (
          <ul className="vault-list">
            {shown.map((item) => {
              const rule = accessInfo(item.aiAccess);
              const subtitle = entrySubtitle(item);
              const isRevealed = revealed?.id === item.id;
              return (
                <li key={item.id} className="vault-item" data-item={item.id}>
                  <div
                    className="vault-row"
                    onClick={(event) => {
                      if ((event.target as HTMLElement).closest('button')) return;
                      setEditor({ kind: item.kind, item });
                    }}
                  >
                    <KindIcon kind={item.kind} />
                    <div className="vault-row-text">
                      <div className="vault-title">{item.title}</div>
                      {subtitle && <div className="vault-subtitle">{subtitle}</div>}
                    </div>
                    <span className="badge" title={`Orvo access: ${rule.label}. ${rule.explanation}`}>
                      {rule.short}
                    </span>
                    <span className="vault-used">{item.lastUsedAt ? `Used ${formatAgo(item.lastUsedAt, now)}` : 'Never used'}</span>
                    {item.hasSecret && (
                      <button
                        type="button"
                        className="ghost-button small"
                        aria-label={`Copy secret for ${item.title}`}
                        disabled={!canReveal}
                        aria-describedby={canReveal ? undefined : 'vault-no-auth'}
                        onClick={() => void copy(item)}
                      >
                        Copy
                      </button>
                    )}
                    {(item.hasSecret || item.hasNotes) && (
                      <button
                        type="button"
                        className="ghost-button small"
                        aria-label={`${isRevealed ? 'Hide' : 'Reveal'} ${item.title}`}
                        disabled={revealing === item.id || (!canReveal && !isRevealed)}
                        aria-describedby={canReveal ? undefined : 'vault-no-auth'}
                        onClick={() => void reveal(item)}
                      >
                        {revealing === item.id ? <span className="spinner small" /> : isRevealed ? 'Hide' : 'Reveal'}
                      </button>
                    )}
                    <RowMenu title={item.title} onEdit={() => setEditor({ kind: item.kind, item })} onDelete={() => setDeleting(item)} />
                  </div>
                  {isRevealed && revealed && (
                    <RevealPanel key={revealed.seq} revealed={revealed.values} reducedMotion={reducedMotion} onCopy={() => void copy(item)} onHide={hide} />
                  )}
                </li>
              );
            })}
          </ul>
        )}
      </>
    );
  }

  return (
    <div className="vault-page">
      <header className="vault-header">
        <div>
          <h1 className="page-title">Vault</h1>
          <p className="status-hint vault-status" title={status?.storage}>
            {statusLine(status)}
          </p>
        </div>
        {ready && items && items.length > 0 && <AddMenu onPick={(k) => setEditor({ kind: k, item: null })} />}
        {verifying && (
          <div className="vault-verifying" role="status">
            <strong>{verifying}</strong>
            <span>Confirm it with your password in the system's authentication window.</span>
          </div>
        )}
      </header>
      {body}
      {ready && <VaultAccessLog changes={changes} now={now} />}
      {editor && <VaultItemEditor kind={editor.kind} item={editor.item} onSaved={saved} onClose={() => setEditor(null)} />}
      {deleting && (
        <ConfirmDialog
          title={`Delete “${deleting.title}”?`}
          description={deleteDescription(deleting, items ?? [], claudeMode)}
          confirmLabel="Delete"
          danger
          onCancel={() => setDeleting(null)}
          onConfirm={() => void remove(deleting)}
        />
      )}
    </div>
  );
}
