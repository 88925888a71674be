import { useCallback, useState } from 'react';
import { useInboxStore, type InboxMessage, type RegularMail } from '../../../stores/inbox-store';
import { owningAccount, type MailboxPort } from '../api/mailbox-port';

const PREVIEW_LIMIT = 300;

/** A regular message whose stored body is only the provider's preview. */
export function isPreviewOnly(m: InboxMessage): boolean {
  if (m.type !== 'regular') return false;
  const mail = m.raw as RegularMail;
  return (mail.body ?? '').length < PREVIEW_LIMIT && !mail.bodyHtml && (mail.contentType || 'text/plain') === 'text/plain' && (mail.attachments?.length ?? 0) === 0;
}

/** The provider's own id of a regular item ("reg-{provider}-{id}" or a native row's raw id). */
export function providerIdOf(m: InboxMessage): string {
  const mail = m.raw as RegularMail;
  if (mail.providerId) return mail.providerId;
  const prefix = `reg-${mail.provider}-`;
  return m.id.startsWith(prefix) ? m.id.slice(prefix.length) : m.id;
}

/**
 * Fetches the full body of preview-only messages once per page session (hover prefetch and opening share
 * one record, set before the request so two fetches never overlap). Failures leave the preview.
 */
export function createBodyFetcher(port: MailboxPort) {
  const done = new Set<string>();
  return async function fetchBody(id: string): Promise<void> {
    if (done.has(id)) return;
    done.add(id);
    const m = useInboxStore.getState().messages.find((x) => x.id === id);
    if (!m || !isPreviewOnly(m)) return;
    const mail = m.raw as RegularMail;
    const account = owningAccount(port.accounts(), mail.provider, m.accountEmail);
    if (!account) return;
    const fresh = await port.ensureFresh(account);
    if (!fresh.ok) return;
    const full = await port.getEmail(mail.provider, { email: fresh.value.email, accessToken: fresh.value.accessToken }, providerIdOf(m));
    if (full.ok) useInboxStore.getState().updateMessage(id, { ...full.value, providerId: providerIdOf(m) });
  };
}

/** The fetcher for a view, with whether the open message's own fetch is still running. */
export function useBodyFetch(fetchBody: (id: string) => Promise<void>) {
  const [loadingId, setLoadingId] = useState<string | null>(null);
  const open = useCallback(
    (id: string) => {
      setLoadingId(id);
      void fetchBody(id).finally(() => setLoadingId((current) => (current === id ? null : current)));
    },
    [fetchBody],
  );
  return { loadingId, open };
}
