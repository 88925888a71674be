import { createAdapters } from '../../../lib/providers';
import type { CachedRow } from '../../../lib/native-commands';
import { ok } from '../../../lib/result';
import type { ConnectedAccount } from '../../accounts';
import type { MailDeps } from '../deps';

export type ToastSeen = { type: string; message: string };

/** Deps of one user of the page: their accounts against the fake, no waits between shares, toasts recorded. */
export function userDeps(mailBase: string, accounts: ConnectedAccount[], over: Partial<MailDeps> = {}): MailDeps & { toasts: ToastSeen[]; nativeCalls: Array<[string, unknown]> } {
  const toasts: ToastSeen[] = [];
  const nativeCalls: Array<[string, unknown]> = [];
  const record = (name: string) => async (...args: unknown[]) => {
    nativeCalls.push([name, args]);
    return name === 'getCachedInbox' || name === 'getDeletedMessageIds' ? [] : null;
  };
  return {
    adapters: createAdapters({ gmail: mailBase, graph: mailBase, server: 'http://127.0.0.1:9' }),
    accounts: () => accounts,
    primary: () => accounts[0],
    ensureFresh: async (a) => ok(a),
    desktop: false,
    native: {
      splitMessage: record('splitMessage'),
      saveDeferredShare: async (share) => void (await record('saveDeferredShare')(share)),
      getCachedInbox: record('getCachedInbox') as () => Promise<CachedRow[]>,
      getDeletedMessageIds: record('getDeletedMessageIds') as () => Promise<string[]>,
      updateContactMetadata: record('updateContactMetadata'),
      upsertContact: record('upsertContact'),
      addPendingAddress: record('addPendingAddress'),
    },
    toast: (type, message) => void toasts.push({ type, message }),
    displayName: () => '',
    refreshInbox: () => undefined,
    forgetSession: () => undefined,
    reconnect: () => undefined,
    now: () => Date.now(),
    sleep: async () => undefined,
    ...over,
    toasts,
    nativeCalls,
  };
}

export const account = (provider: ConnectedAccount['provider'], email: string, displayName?: string): ConnectedAccount => ({
  provider,
  email,
  accessToken: `tok-${email}`,
  refreshToken: '',
  expiresAt: 0,
  ...(displayName ? { displayName } : {}),
});
