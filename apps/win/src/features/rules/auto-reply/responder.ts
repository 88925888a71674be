import { GmailClient, GraphClient, providerBases, type MessageHeader } from '../../../lib/providers';
import type { Result } from '../../../lib/result';
import type { SecureMessage } from '../../../lib/split-channel/secure-message';
import { useInboxStore, type InboxMessage, type RegularMail } from '../../../stores/inbox-store';
import { useSettingsStore } from '../../../stores/settings-store';
import { useAccountsStore, type ConnectedAccount } from '../../accounts';
import { defaultMailDeps, heldShares, SecureSender } from '../../mail';
import { useAnsweredStore } from './answered-store';
import { automationHeader, bareAddress, DEFAULT_REPLY_BODY, DEFAULT_REPLY_SUBJECT, inPeriod, skipByAddress, skipByFlags } from './reply-rules';

export type ResponderDeps = {
  now(): number;
  /** The user's own addresses. */
  ownAddresses(): string[];
  /** Every header of a regular item's provider message; null when the item cannot be checked. */
  headers(item: InboxMessage): Promise<Result<MessageHeader[]> | null>;
  send(to: string, subject: string, body: string): Promise<unknown>;
};

function accountFor(item: InboxMessage): ConnectedAccount | undefined {
  const raw = item.raw as RegularMail;
  const accounts = useAccountsStore.getState().connectedAccounts;
  const byAddress = item.accountEmail ? accounts.find((a) => a.email.toLowerCase() === item.accountEmail!.toLowerCase()) : undefined;
  return byAddress ?? accounts.find((a) => a.provider === raw.provider);
}

export function defaultResponderDeps(): ResponderDeps {
  const bases = providerBases();
  const gmail = new GmailClient(bases.gmail);
  const graph = new GraphClient(bases.graph);
  const mail = defaultMailDeps();
  const sender = new SecureSender(mail, heldShares);
  return {
    now: () => Date.now(),
    ownAddresses: () => useAccountsStore.getState().connectedAccounts.map((a) => a.email),
    async headers(item) {
      const raw = item.raw as RegularMail;
      const id = raw.providerId ?? raw.id;
      const account = accountFor(item);
      if (!id || !account || (raw.provider !== 'gmail' && raw.provider !== 'outlook')) return null;
      const fresh = await mail.ensureFresh(account);
      if (!fresh.ok) return fresh;
      return raw.provider === 'gmail' ? gmail.getHeaders(fresh.value, id) : graph.getHeaders(fresh.value, id);
    },
    send: (to, subject, body) => sender.send(to, subject, body),
  };
}

const headerValue = (headers: readonly MessageHeader[], name: string) => headers.find((h) => h.name.toLowerCase() === name)?.value ?? '';

/**
 * Decides and sends one reply. A regular item is checked against its provider message's headers first (the
 * list the page holds does not carry them); when they cannot be read, no reply goes out. The sender is
 * recorded as answered before sending: a failed send is not retried.
 */
async function answer(item: InboxMessage, deps: ResponderDeps): Promise<void> {
  const context = () => ({
    own: new Set(deps.ownAddresses().map((a) => a.toLowerCase())),
    answered: new Set([...useSettingsStore.getState().vacationResponder.respondedTo.map((a) => a.toLowerCase()), ...useAnsweredStore.getState().addresses]),
  });
  if (skipByFlags(item)) return;
  let address: string;
  if (item.type === 'secure') {
    address = bareAddress((item.raw as SecureMessage).sender?.channels?.[0]?.email ?? '');
  } else {
    const shown = bareAddress(item.from);
    if (shown !== '' && skipByAddress(shown, context())) return;
    const headers = await deps.headers(item);
    if (!headers?.ok || automationHeader(headers.value)) return;
    address = bareAddress(headerValue(headers.value, 'from')) || shown;
  }
  // Checked again right before recording: another item of the same sender may have been answered meanwhile.
  if (skipByAddress(address, context())) return;
  const current = useInboxStore.getState().messages.find((m) => m.id === item.id) ?? item;
  const responder = useSettingsStore.getState().vacationResponder;
  if (!responder.enabled || skipByFlags(current)) return;
  useAnsweredStore.getState().add(address);
  useSettingsStore.getState().addVacationRespondedTo(address);
  try {
    await deps.send(address, responder.subject || DEFAULT_REPLY_SUBJECT, responder.body || DEFAULT_REPLY_BODY);
  } catch {
    // Not retried: the sender is answered once at most.
  }
}

/**
 * The vacation auto-reply. Runs whenever the items or the responder change: while it is on and the date is
 * in its period, each unread item it has not seen gets at most one reply per sender. The first run after it
 * is switched on only marks what is already there. Returns the stop function.
 */
export function startAutoReply(deps: ResponderDeps = defaultResponderDeps()): () => void {
  const seen = new Set<string>();
  let firstRunDone = false;
  const run = () => {
    const responder = useSettingsStore.getState().vacationResponder;
    if (!responder.enabled) {
      firstRunDone = false;
      return;
    }
    const items = useInboxStore.getState().messages;
    if (!firstRunDone) {
      firstRunDone = true;
      for (const m of items) seen.add(m.id);
      return;
    }
    if (!inPeriod(deps.now(), responder.startDate, responder.endDate)) return;
    for (const m of items) {
      if (m.isRead || seen.has(m.id)) continue;
      seen.add(m.id);
      void answer(m, deps);
    }
  };
  const stops = [
    useInboxStore.subscribe((s, prev) => s.messages !== prev.messages && run()),
    useSettingsStore.subscribe((s, prev) => s.vacationResponder !== prev.vacationResponder && run()),
  ];
  run();
  return () => stops.forEach((stop) => stop());
}
