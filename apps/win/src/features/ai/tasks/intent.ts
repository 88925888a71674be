/**
 * Whether a question to the assistant is about the user's mail (answered locally) or about the product
 * (answered by the product's help service, which receives the question text only). Mail wins ties, and an
 * unknown question stays local: mail content must never go to the help service by mistake.
 */
export type Intent = 'message_search' | 'product_help';

const WEEKDAYS = 'monday|tuesday|wednesday|thursday|friday|saturday|sunday';
const MONTHS = 'january|february|march|april|may|june|july|august|september|october|november|december';
const THING = '(?:emails?|messages?|mails?|threads?|conversations?)';

const MESSAGE_SEARCH: RegExp[] = [
  /\bwhat did \w+ (?:say|send|write|mention|mean|reply|respond|ask)\b/i,
  /\b(?:from|to|by|sent by|email(?:s)? from|messages? from) [A-Z][a-z]+\b/, // case-sensitive: a name
  new RegExp(`\\bfind (?:the |that |my |all )?${THING}\\b`, 'i'),
  new RegExp(`\\bshow (?:me )?(?:the |that |my |all )?${THING}\\b`, 'i'),
  /\bsearch (?:for |my )?(?:emails?|messages?|mails?)\b/i,
  new RegExp(`\\b(?:from|since|before|after|during|in|last|this|yesterday|today) (?:last )?(?:week|month|year|${WEEKDAYS}|${MONTHS})\\b`, 'i'),
  /\byesterday\b/i,
  new RegExp(`\\blast (?:week|month|year|night|${WEEKDAYS})\\b`, 'i'),
  /\$[\d,.]+[KkMmBb]?\b/, // case-sensitive: an amount
  /\b(?:invoice|receipt|payment|bill) (?:for|of|from|about)\b/i,
  /\babout the (?:contract|deal|project|proposal|budget|report|meeting|merger|acquisition|settlement|filing)\b/i,
  /\bregarding (?:the |our |my )?\w+/i,
  /\bthat (?:email|message|thread|conversation|reply|response)\b/i,
  /\bhis (?:email|message|response|reply)\b/i,
  /\bher (?:email|message|response|reply)\b/i,
  /\btheir (?:email|message|response|reply)\b/i,
  /\b(?:with|has|have|had) (?:an? )?attachment/i,
  /\battached (?:file|document|pdf|spreadsheet|image)\b/i,
];

const PRODUCT_HELP: RegExp[] = [
  /\bhow (?:do|can|would|should) I\b/i,
  /\bhow to\b/i,
  /\bwhat (?:is|are) (?:the |a |an )?(?:(?:green|blue) )?(?:security )?(?:border|tier|badge|indicator)s?\b/i,
  /\bwhat (?:is|are) (?:split[- ]channel|dorv|xor|threshold|secret sharing|encryption)\b/i,
  /\bwhat (?:does|do) (?:the |this )?(?:green|blue|security|border|tier|badge|button|icon|setting|toggle)\b/i,
  /\bhelp (?:with|me)\b/i,
  /\b(?:tutorial|walkthrough|getting started|onboarding)\b/i,
  /\bcan (?:I|you|dorv|we) (?:use|add|connect|set up|configure|enable|disable|change|customize|import|export|sync)\b/i,
  /\b(?:where|how) (?:is|are|do I find) (?:the )?settings\b/i,
  /\badd (?:an?other |a (?:new )?)?(?:email |mail )?account\b/i,
  /\bconnect (?:my |an? )?(?:gmail|outlook|yahoo|email)\b/i,
  /\bcontact support\b/i,
];

export function classifyIntent(query: string): Intent {
  const q = query.trim();
  if (q === '') return 'message_search';
  if (MESSAGE_SEARCH.some((p) => p.test(q))) return 'message_search';
  if (PRODUCT_HELP.some((p) => p.test(q))) return 'product_help';
  return 'message_search';
}
