// Who revealed, copied or used which secret, newest first; reloads after a pause once the page reports changes.
import { useEffect, useState } from 'react';
import { errorMessage, invoke } from '../ipc';
import { formatAgo } from '../lib/format';
import { accessVerb, type AccessLogEntry } from './vaultModel';

const RELOAD_PAUSE_MS = 400;
const FIRST_SHOWN = 10;
const MORE_STEP = 20;

export function VaultAccessLog({ changes, now }: { changes: number; now: number }) {
  const [entries, setEntries] = useState<AccessLogEntry[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [shown, setShown] = useState(FIRST_SHOWN);

  useEffect(() => {
    let alive = true;
    const load = () =>
      invoke('vault_access_log').then(
        (list) => {
          if (!alive) return;
          setEntries([...list].sort((a, b) => Date.parse(b.at) - Date.parse(a.at)));
          setError(null);
        },
        (failure: unknown) => alive && setError(errorMessage(failure)),
      );
    if (changes === 0) {
      void load();
      return () => {
        alive = false;
      };
    }
    const timer = setTimeout(() => void load(), RELOAD_PAUSE_MS);
    return () => {
      alive = false;
      clearTimeout(timer);
    };
  }, [changes]);

  let body;
  if (entries === null) body = <p className="list-note">{error ? `Couldn't load the access log (${error}).` : 'Loading…'}</p>;
  else if (entries.length === 0) body = <p className="list-note">No access yet.</p>;
  else
    body = (
      <>
        <ul className="access-list">
          {entries.slice(0, shown).map((entry) => (
            <li key={entry.id} className="access-entry">
              <span>
                <strong>{entry.actor === 'mivor' ? 'Orvo' : 'You'}</strong>{' '}
                <span className={entry.action === 'denied' ? 'tone-text-danger' : undefined}>{accessVerb(entry.action)}</span>{' '}
                <strong>{entry.entryTitle}</strong>
                {entry.reason ? ` — ${entry.reason}` : ''}
              </span>
              <span className="access-when">{formatAgo(entry.at, now)}</span>
            </li>
          ))}
        </ul>
        {entries.length > shown && (
          <button type="button" className="link-button" onClick={() => setShown(shown + MORE_STEP)}>
            Show more
          </button>
        )}
      </>
    );

  return (
    <section className="vault-log" aria-label="Access log">
      <h2>Access log</h2>
      <p className="settings-row-description">Every time a secret is revealed, copied or used — by you or by Orvo.</p>
      {body}
    </section>
  );
}
