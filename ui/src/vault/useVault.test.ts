import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeCore, type FakeCore } from '../testing/fakeCore';
import { resetToasts } from '../stores/toasts';
import { resetVault, useVault } from './useVault';
import type { VaultEntry, VaultStatus } from './vaultModel';

const ready: VaultStatus = { ready: true, helloAvailable: true, entryCount: 1, storage: '/data/vault.bin' };

function entry(id: string, title = id): VaultEntry {
  return {
    id, kind: 'login', title, username: null, url: null, service: null, email: null, aiAccess: 'ask',
    hasSecret: true, hasNotes: false, createdAt: '2026-03-01T10:00:00Z', updatedAt: '2026-03-01T10:00:00Z', lastUsedAt: null,
  } as VaultEntry;
}

let core: FakeCore;
beforeEach(() => {
  resetVault();
  resetToasts();
  core = installFakeCore({ commands: { vault_status: { value: ready } } });
});
afterEach(() => core.uninstall());

describe('the vault store', () => {
  it('drops the answer of an older load and of a page that was left', async () => {
    const first = core.defer('vault_list');
    const older = useVault.getState().load();
    await first.called;
    const second = core.defer('vault_list');
    const newer = useVault.getState().load();
    await second.called;
    second.resolve([entry('new')]);
    await newer;
    first.resolve([entry('old')]);
    await older;
    expect(useVault.getState().items?.map((i) => i.id)).toEqual(['new']);

    const unfollow = useVault.getState().follow();
    const late = core.defer('vault_list');
    const leaving = useVault.getState().load();
    await late.called;
    unfollow();
    late.resolve([entry('after leaving')]);
    await leaving;
    expect(useVault.getState().items?.map((i) => i.id)).toEqual(['new']);
  });

  it('a revealed secret goes with its item, from a change event or a delete', async () => {
    core.reply('vault_list', { value: [entry('a'), entry('b')] });
    core.reply('vault_reveal', { value: { secret: 's3cret', notes: null } });
    core.reply('vault_delete', { value: null });
    const unfollow = useVault.getState().follow();
    await useVault.getState().load();
    await useVault.getState().reveal(entry('a'));
    expect(useVault.getState().revealed).toMatchObject({ id: 'a', values: { secret: 's3cret' } });
    core.emit('vault://changed', [entry('a', 'renamed'), entry('b')]);
    expect(useVault.getState().revealed?.id).toBe('a');
    await useVault.getState().remove(entry('a'));
    expect(useVault.getState().revealed).toBeNull();
    expect(useVault.getState().items?.map((i) => i.id)).toEqual(['b']);

    await useVault.getState().reveal(entry('b'));
    core.emit('vault://changed', [entry('c')]);
    expect(useVault.getState().revealed).toBeNull();
    unfollow();
  });

  it('names the entry while the system dialog asks, until it answers or the page is left', () => {
    const unfollow = useVault.getState().follow();
    core.emit('vault://verifying', { entryId: 'a', message: 'Orvo: show the secret for \u201cBank\u201d' });
    expect(useVault.getState().verifying).toBe('Orvo: show the secret for \u201cBank\u201d');
    core.emit('vault://verifying', { entryId: 'a', message: null });
    expect(useVault.getState().verifying).toBeNull();
    core.emit('vault://verifying', { entryId: 'b', message: 'Orvo: copy the secret for \u201cMail\u201d' });
    unfollow();
    expect(useVault.getState().verifying).toBeNull();
  });

  it('counts a denied or cancelled reveal and a refused copy as changes, so the access log reloads', async () => {
    core.reply('vault_list', { value: [entry('a')] });
    await useVault.getState().load();
    const refusals = [
      { code: 'verification_failed', message: "System authentication didn't confirm it's you" },
      { code: 'verification_cancelled', message: 'System authentication was cancelled, so the secret stays hidden.' },
    ];
    for (const error of refusals) {
      core.reply('vault_reveal', { error });
      const before = useVault.getState().changes;
      await useVault.getState().reveal(entry('a'));
      expect(useVault.getState().changes).toBe(before + 1);
    }
    core.reply('vault_copy', { error: refusals[0] });
    const before = useVault.getState().changes;
    await useVault.getState().copy(entry('a'));
    expect(useVault.getState().changes).toBe(before + 1);
  });
});
