import { blobDatabase, type BlobDatabase } from '../../../lib/storage/blob-databases';
import { debounce } from '../../../lib/storage/persistence';
import { useInboxStore } from '../../../stores/inbox-store';
import { sendAnalyticsEvent, useAccountsStore } from '../../accounts';
import { useContactsStore, useSuggestionsStore, type Suggestion } from '../../contacts';
import { computeSuggestions, spamAvoidedIncrease } from '../model/suggestions';
import { useSpamAvoidedStore } from '../stores/stats-stores';

export const SUGGESTIONS_DELAY_MS = 2_000;

/** Counts newly arrived secure messages into `spamAvoided` and reports each rise as "spam_blocked". */
export function startSpamAvoidedCounter(): () => void {
  const secureCount = () => useInboxStore.getState().messages.filter((m) => m.type === 'secure').length;
  let remembered = 0;
  return useInboxStore.subscribe((s, prev) => {
    if (s.messages === prev.messages) return;
    const next = secureCount();
    const added = spamAvoidedIncrease(remembered, next);
    remembered = next;
    if (added === 0) return;
    useSpamAvoidedStore.getState().incrementSpamAvoided(added);
    sendAnalyticsEvent('spam_blocked', useAccountsStore.getState().connectedAccounts.length);
  });
}

/** Reads the stored counter once, then writes it on every change (never before it was read). */
export function persistSpamAvoided(db: BlobDatabase<{ spamAvoided: number }> = blobDatabase('stats')): () => void {
  let stopped = false;
  let unsubscribe = () => undefined as void;
  void db.load().then((loaded) => {
    if (stopped) return;
    const stored = loaded.ok ? loaded.value?.spamAvoided : undefined;
    if (typeof stored === 'number' && Number.isFinite(stored) && stored >= 0) useSpamAvoidedStore.getState().setSpamAvoided(stored);
    unsubscribe = useSpamAvoidedStore.subscribe((s) => void db.save({ spamAvoided: s.spamAvoided }));
  });
  return () => {
    stopped = true;
    unsubscribe();
  };
}

/** Computes the suggested contacts at start and 2 s after the inbox or the contact list last changed. */
export function startSuggestedContacts(): () => void {
  const compute = () => {
    const messages = useInboxStore.getState().messages;
    if (messages.length === 0) return;
    const known = new Set(useContactsStore.getState().contacts.flatMap((c) => c.channels.map((ch) => ch.email.toLowerCase())));
    const own = new Set(useAccountsStore.getState().connectedAccounts.map((a) => a.email.toLowerCase()));
    useSuggestionsStore.getState().setSuggestions(computeSuggestions(messages, known, own));
  };
  const later = debounce(compute, SUGGESTIONS_DELAY_MS);
  compute();
  const offInbox = useInboxStore.subscribe((s, prev) => s.messages !== prev.messages && later.trigger());
  const offContacts = useContactsStore.subscribe((s, prev) => s.contacts !== prev.contacts && later.trigger());
  return () => {
    later.cancel();
    offInbox();
    offContacts();
  };
}

/** Restores the stored suggestions once, then stores the list 2 s after its last change. */
export function persistSuggestions(db: BlobDatabase<Suggestion[]> = blobDatabase('suggested')): () => void {
  let stopped = false;
  let unsubscribe = () => undefined as void;
  const write = debounce(() => void db.save(useSuggestionsStore.getState().suggestions), SUGGESTIONS_DELAY_MS);
  void db.load().then((loaded) => {
    if (stopped) return;
    if (loaded.ok && Array.isArray(loaded.value)) {
      useSuggestionsStore.getState().setSuggestions(loaded.value.filter((s) => typeof s?.email === 'string' && typeof s.frequency === 'number'));
    }
    unsubscribe = useSuggestionsStore.subscribe((s, prev) => s.suggestions !== prev.suggestions && write.trigger());
  });
  return () => {
    stopped = true;
    write.cancel();
    unsubscribe();
  };
}
