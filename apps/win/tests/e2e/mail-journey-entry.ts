// The send pipeline and the inbox loader as one browser bundle, so the journey runs them in a real browser
// (its Web Crypto, fetch and time-outs) against the fake providers, one user per page.
import type { Contact } from '../../src/features/contacts';
import { useContactsStore } from '../../src/features/contacts';
import type { MailDeps } from '../../src/features/mail/deps';
import { InboxLoader } from '../../src/features/mail/receive/inbox-loader';
import { DeferredShareManager } from '../../src/features/mail/send/held-shares';
import { SecureSender } from '../../src/features/mail/send/secure-send';
import { sendSharesViaChannels } from '../../src/features/mail/send/share-sender';
import { createAdapters } from '../../src/lib/providers';
import { randomUuid } from '../../src/lib/split-channel/encoding';
import { ok } from '../../src/lib/result';
import type { ConnectedAccount } from '../../src/features/accounts';
import { useSecurityLog } from '../../src/stores/security-log';

type User = { accounts: ConnectedAccount[]; displayName: string; mailBase: string };

const toasts: string[] = [];

function deps(user: User): MailDeps {
  return {
    adapters: createAdapters({ gmail: user.mailBase, graph: user.mailBase, server: user.mailBase }),
    accounts: () => user.accounts,
    primary: () => user.accounts[0],
    ensureFresh: async (a) => ok(a),
    desktop: false,
    native: {
      splitMessage: async () => null,
      saveDeferredShare: async () => undefined,
      getCachedInbox: async () => [],
      getDeletedMessageIds: async () => [],
      updateContactMetadata: async () => null,
      upsertContact: async () => null,
      addPendingAddress: async () => null,
    },
    toast: (_type, message) => void toasts.push(message),
    displayName: () => user.displayName,
    refreshInbox: () => undefined,
    forgetSession: () => undefined,
    reconnect: () => undefined,
    now: () => Date.now(),
    // Real gaps between shares (3 to 5 s) are part of the journey's timing, not of what it checks.
    sleep: async () => undefined,
  };
}

const journey = {
  async send(user: User, contacts: Contact[], to: string, subject: string, body: string) {
    useContactsStore.getState().setContacts(contacts);
    const result = await new SecureSender(deps(user), new DeferredShareManager()).send(to, subject, body, {});
    return { result, toasts: [...toasts] };
  },
  /** Shares written by `user` whose message claims to come from `claimed` (name and address). */
  async forge(user: User, claimed: { name: string; email: string }, to: string[], subject: string, body: string) {
    const d = deps(user);
    // The forger's own tool: every share through the forger's first account (the product gives each share an
    // account of its own).
    const channels = to.map((email) => ({ client: d.adapters.get('gmail'), account: user.accounts[0]!, recipientEmail: email }));
    const sent = await sendSharesViaChannels(
      {
        uuid: randomUuid(),
        sender: { name: claimed.name, channels: [{ provider: 'gmail', email: claimed.email }], securityTier: 'blue', isEnterprise: false },
        recipients: [],
        subject,
        body,
        contentType: 'text/plain',
        attachments: [],
        timestamp: Date.now(),
        messageType: 'secure',
      },
      channels,
      2,
      { subject, senderName: claimed.name, senderEmail: claimed.email, senderAddresses: [claimed.email] },
      d,
    );
    return sent.ok;
  },
  async receive(user: User) {
    const entries = await new InboxLoader(deps(user)).poll();
    return {
      secure: entries
        .filter((e) => e.type === 'secure')
        .map((e) => ({ subject: e.subject, snippet: e.snippet, from: e.from, tier: e.securityTier, verified: e.verified, shareFrom: [...(e.shareFromAddresses ?? [])].sort() })),
      events: useSecurityLog.getState().events.map((e) => e.type),
    };
  },
};

(window as unknown as { dorvMailJourney: typeof journey }).dorvMailJourney = journey;
