import type { RefreshedToken } from '../../../lib/native-commands';
import { useAccountsStore, useSsoStore } from '../../accounts';
import { DeviceToken } from '../api/device-token';
import { SyncApi } from '../api/sync-api';
import type { FetchLike } from '../api/timed-fetch';
import { syncKeyMaterial } from '../model/sync-copy';
import { usePassphraseStore } from '../stores/passphrase-store';
import { useSyncStatusStore } from '../stores/sync-status-store';
import { contactsCopy, labelsCopy, profileCopy } from './copies';
import { CopySync, type CopySpec, type PendingChangeMark } from './copy-sync';

export type ServerCopiesDeps = {
  base: string;
  desktop: boolean;
  refresh(provider: string, email: string): Promise<RefreshedToken>;
  fetch?: FetchLike;
  now?: () => number;
  /** Where "a local change has not reached the server" is remembered across restarts (the page's storage by default). */
  pendingChange?: PendingChangeMark;
};

/** The syncs run while a single-sign-on session is active, or once the session restore has brought back an account. */
export function syncRunning(): boolean {
  const accounts = useAccountsStore.getState();
  return useSsoStore.getState().isAuthenticated || (accounts.sessionRestored && accounts.connectedAccounts.length > 0);
}

/**
 * Starts the three server copies (profile, contacts, labels) over one device token. They follow the running
 * condition and the accounts, and a changed sync passphrase re-seals them (or retries one that did not open).
 * Returns the stop and the copies, for tests.
 */
export function startServerCopies(deps: ServerCopiesDeps): { stop(): void; api: SyncApi; copies: Record<'profile' | 'contacts' | 'labels', CopySync> } {
  const token = new DeviceToken(deps.base, deps.fetch);
  const api = new SyncApi(deps.base, token, deps.fetch);
  const status = useSyncStatusStore;
  const keyMaterial = () => {
    const primary = useAccountsStore.getState().primaryEmail;
    return primary ? syncKeyMaterial(usePassphraseStore.getState().passphrase, primary) : null;
  };
  const make = (spec: CopySpec, extra: Partial<ConstructorParameters<typeof CopySync>[1]> = {}) =>
    new CopySync(spec, {
      desktop: deps.desktop,
      token,
      refresh: deps.refresh,
      api,
      keyMaterial,
      pendingChange: deps.pendingChange,
      onUnreadable: (u) => status.getState().setUnreadable(spec.kind, u),
      ...extra,
    });
  const copies = {
    profile: make(profileCopy(deps.now), {
      onVersion: (v) => status.setState({ profileVersion: v, lastSyncedAt: (deps.now ?? Date.now)(), syncStatus: 'idle' }),
      onDownloading: (d) => status.setState({ syncStatus: d ? 'downloading' : 'idle' }),
    }),
    contacts: make(contactsCopy()),
    labels: make(labelsCopy()),
  };
  const all = Object.values(copies);

  let wasRunning = false;
  const follow = () => {
    const running = syncRunning();
    if (!running && wasRunning) token.clear();
    wasRunning = running;
    for (const c of all) c.setRunning(running);
  };
  follow();
  // Only a change of who is connected counts: a refreshed token (our own reauthorisation's among them) is no
  // reason to try again, or a server that refuses would be asked in an endless loop.
  const who = (accounts: readonly { provider: string; email: string }[]) => accounts.map((a) => `${a.provider}:${a.email}`).join('\n');
  const offAccounts = useAccountsStore.subscribe((s, prev) => {
    if (who(s.connectedAccounts) !== who(prev.connectedAccounts) || s.sessionRestored !== prev.sessionRestored) follow();
  });
  const offSso = useSsoStore.subscribe((s, prev) => s.isAuthenticated !== prev.isAuthenticated && follow());
  const offPassphrase = usePassphraseStore.subscribe((s, prev) => {
    if (s.passphrase !== prev.passphrase) for (const c of all) c.keyChanged();
  });
  const offReplace = status.subscribe((s, prev) => {
    if (s.replaceRequests !== prev.replaceRequests) for (const c of all) void c.replaceServerCopy();
  });
  return {
    api,
    copies,
    stop: () => {
      offAccounts();
      offSso();
      offPassphrase();
      offReplace();
      for (const c of all) c.stop();
    },
  };
}
