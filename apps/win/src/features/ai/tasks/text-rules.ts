import type { DetectedTone } from './prompts';

/** Rules over message text that need no model: the sender's tone and the topic tags. */

const CASUAL_MARKERS = ['hey', 'hi!', 'haha', 'lol', 'omg', 'btw', 'gonna', 'wanna', 'sup', 'yo', 'cheers', 'thx', 'np', 'cool', 'awesome', 'nah'];
const FORMAL_MARKERS = [
  'regards',
  'sincerely',
  'dear',
  'pursuant',
  'attached please find',
  'at your earliest convenience',
  'please do not hesitate',
  'looking forward',
  'thank you for your',
  'per our conversation',
  'kindly',
  'respectfully',
  'cordially',
  'best regards',
];
const EMOJI_OR_EMOTICON = /[\u{1F600}-\u{1F64F}]|:\)|:\(|<3|:D/u;

/**
 * The sender's tone. Markers count by plain containment (so "yo" also counts inside "you"); a short text is
 * "concise" whatever its markers.
 */
export function detectTone(text: string): DetectedTone {
  const lower = text.toLowerCase();
  const words = lower.split(/\s+/).filter((w) => w !== '').length;
  let casual = CASUAL_MARKERS.filter((m) => lower.includes(m)).length;
  casual += Math.min(3, [...text].filter((c) => c === '!').length);
  if (EMOJI_OR_EMOTICON.test(text)) casual += 2;
  const formal = FORMAL_MARKERS.filter((m) => lower.includes(m)).length;
  if (words <= 30) return 'concise';
  if (casual > formal && casual >= 2) return 'casual';
  if ((formal > casual && formal >= 1) || words > 100) return 'professional';
  return 'concise';
}

const TOPIC_PATTERNS: Array<[string, RegExp]> = [
  ['finance', /\b(?:invoice|payment|budget|revenue|profit|expense)\b/],
  ['legal', /\b(?:contract|agreement|clause|settlement|nda|compliance)\b/],
  ['meeting', /\b(?:meeting|calendar|schedule|agenda|call)\b/],
  ['action', /\b(?:action|todo|follow.?up|deadline|urgent|asap)\b/],
  ['travel', /\b(?:flight|hotel|travel|booking|itinerary)\b/],
  ['hiring', /\b(?:candidate|interview|resume|hire|position|role)\b/],
];

/** Topic tags in their fixed order. */
export function topicTags(subject: string, text: string): string[] {
  const haystack = `${subject} ${text}`.toLowerCase();
  return TOPIC_PATTERNS.filter(([, pattern]) => pattern.test(haystack)).map(([tag]) => tag);
}
