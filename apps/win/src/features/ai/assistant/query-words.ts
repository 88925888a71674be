/** How the assistant reads a question: is it a follow-up, and which of its words are worth searching for. */

const FOLLOW_UP_MARKERS = ['what else', 'and also', 'tell me more', 'more about', 'anything else', 'other', 'besides', 'additionally', 'related', 'similar', 'else did'];

export const isFollowUp = (query: string): boolean => {
  const lower = query.toLowerCase();
  return FOLLOW_UP_MARKERS.some((m) => lower.includes(m));
};

const FILLER_WORDS = new Set(
  (
    'find search show display list look lookup pull get give bring check open locate retrieve lumo hey hi hello please thanks thank ' +
    'can could would should need want me my i the a an for that this it those these any some all of in on at to with about from is are ' +
    'was were do does did be been being have has had you your we our they their he she his her or and but not no so if by up out email ' +
    'emails message messages mail mails thread threads conversation conversations inbox sent draft drafts'
  ).split(' '),
);

/** The query without request and filler words; the whole query when nothing else is left. */
export function searchKeywords(query: string): string {
  const words = query.split(/\s+/).filter((w) => w !== '');
  const kept = words.filter((w) => !FILLER_WORDS.has(w.toLowerCase()));
  return kept.length > 0 ? kept.join(' ') : query.trim();
}
