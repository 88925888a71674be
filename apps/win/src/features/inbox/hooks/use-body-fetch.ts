import { useCallback, useState } from 'react';
import { useInboxStore, type InboxMessage, type RegularMail } from '../../../stores/inbox-store';
import { prepareMessageBody } from '../../message';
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
 * one record, set before the request so two fetches never overlap: a second caller waits for the first
 * one's request). Failures leave the preview.
 */
export function createBodyFetcher(port: MailboxPort) {
  const fetches = new Map<string, Promise<void>>();
  const fetchFull = async (id: string): Promise<void> => {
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
  return function fetchBody(id: string): Promise<void> {
    let running = fetches.get(id);
    if (!running) {
      running = fetchFull(id).catch(() => undefined);
      fetches.set(id, running);
    }
    return running;
  };
}

/**
 * The fetcher for a view, with whether the open message's own fetch is still running. Only a preview-only
 * message shows "Loading message…": any other opens at once, with no second drawing of its body.
 */
export function useBodyFetch(fetchBody: (id: string) => Promise<void>) {
  const [loadingId, setLoadingId] = useState<string | null>(null);
  const open = useCallback(
    (id: string) => {
      const m = useInboxStore.getState().messages.find((x) => x.id === id);
      if (!m || !isPreviewOnly(m)) {
        void fetchBody(id);
        return;
      }
      setLoadingId(id);
      void fetchBody(id).finally(() => setLoadingId((current) => (current === id ? null : current)));
    },
    [fetchBody],
  );
  return { loadingId, open };
}

/**
 * Hover prefetch: the full body of a preview-only message, then the costly part of opening it (its HTML
 * sanitised ahead). The open message itself is left alone: its frame has already taken its body.
 */
export function createPrefetcher(fetchBody: (id: string) => Promise<void>) {
  return function prefetchMessage(id: string): void {
    void fetchBody(id).then(() => {
      const s = useInboxStore.getState();
      if (s.showMessagePane && s.selectedId === id) return;
      const m = s.messages.find((x) => x.id === id);
      if (m) prepareMessageBody(m);
    });
  };
}
