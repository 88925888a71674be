import { useInboxStore, type InboxMessage } from '../../../stores/inbox-store';

/** The assistant's search over the messages the page holds: up to 50, newest first. */
export type MessageSearch = (text: string) => InboxMessage[];

export const MAX_SEARCH_RESULTS = 50;

// Question and follow-up words carry no content; every other word must be found in the message.
const QUESTION_WORDS = new Set(
  'what when where who whom whose why how which say said says tell told ask asked know latest recent anything else other more also besides additionally related similar'.split(' '),
);

function haystack(m: InboxMessage): string {
  const raw = m.raw as { body?: unknown };
  return `${m.from}\n${m.subject}\n${m.snippet}\n${typeof raw.body === 'string' ? raw.body : ''}`.toLowerCase();
}

/**
 * Every content word of `text` (lower case, punctuation dropped, question words left out) must occur in the
 * sender, subject, snippet or body. Deleted messages are not searched.
 */
export const searchInboxMessages: MessageSearch = (text) => {
  const words = text
    .toLowerCase()
    .replace(/[^\p{L}\p{N}@.\s-]/gu, ' ')
    .split(/\s+/)
    .filter((w) => w.length > 1 && !QUESTION_WORDS.has(w));
  const messages = useInboxStore.getState().messages.filter((m) => !m.isDeleted);
  const hits = words.length === 0 ? [] : messages.filter((m) => {
    const h = haystack(m);
    return words.every((w) => h.includes(w));
  });
  return hits.sort((a, b) => b.timestamp - a.timestamp).slice(0, MAX_SEARCH_RESULTS);
};
