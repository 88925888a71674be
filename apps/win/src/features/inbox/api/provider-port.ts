import { createAdapters, GmailClient, type ProviderEmail } from '../../../lib/providers';
import { err, ok } from '../../../lib/result';
import type { RegularMail } from '../../../stores/inbox-store';
import { pageTokenManager } from '../../accounts';
import { simpleEnsureFresh } from '../../mail';
import { pageMailboxPort, type MailboxPort } from './mailbox-port';

/** A client's mail as the inbox store keeps it: the provider's own id is kept beside the page's. */
const asRegularMail = (mail: ProviderEmail): RegularMail => ({ ...mail, providerId: mail.id });

/** The inbox views' and mailbox tasks' port onto the page's provider mail clients. */
export function providerMailboxPort(adapters = createAdapters()): MailboxPort {
  return {
    ...pageMailboxPort,
    // The sign-in feature's token manager when it runs (it refreshes once for all callers), else the simple road.
    ensureFresh: (account) => pageTokenManager()?.ensureFresh(account.provider, account.email) ?? simpleEnsureFresh(account),
    getEmail: async (provider, account, id) => {
      const got = await adapters.get(provider).getEmail(account, id);
      return got.ok ? ok(asRegularMail(got.value)) : got;
    },
    fetchFolder: async (provider, account, { folder, maxResults, pageToken }) => {
      const page = await adapters.get(provider).fetchEmails(account, { folder, maxResults, ...(pageToken ? { pageToken } : {}) });
      if (!page.ok) return page;
      return ok({ items: page.value.items.map(asRegularMail), ...(page.value.nextPageToken ? { nextPageToken: page.value.nextPageToken } : {}) });
    },
    trashMessage: (provider, account, id) => adapters.get(provider).trashMessage(account, id),
    modifyGmailLabels: async (account, id, add, remove) => {
      const gmail = adapters.get('gmail');
      if (!(gmail instanceof GmailClient)) return err('NOT_AVAILABLE', 'Gmail labels cannot be changed here');
      return gmail.modifyLabels(account, id, add, remove);
    },
  };
}

/** The one port the page's views and tasks use. */
export const mailboxPort: MailboxPort = providerMailboxPort();
