/**
 * Model output is untrusted text. These parsers take from it only what the views show: strings, as text.
 */

/** Bounds on what a reply may contribute; a runaway model cannot flood a view. */
export const MAX_ACTION_ITEMS = 50;
export const MAX_ITEM_CHARS = 500;

/**
 * Action items: the first "[" through the last "]" of the reply, parsed as JSON; an array gives its string
 * elements only, anything else (no brackets, no JSON, not an array) gives an empty list.
 */
export function parseActionItems(reply: string): string[] {
  const start = reply.indexOf('[');
  const end = reply.lastIndexOf(']');
  if (start < 0 || end < start) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(reply.slice(start, end + 1));
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed
    .filter((item): item is string => typeof item === 'string')
    .slice(0, MAX_ACTION_ITEMS)
    .map((item) => item.slice(0, MAX_ITEM_CHARS));
}

/** Reply suggestions: the reply's lines, trimmed, empty ones dropped, the first 3 kept. */
export const parseSuggestions = (reply: string): string[] =>
  reply
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '')
    .slice(0, 3);
