import { isRobotAddress } from '../../../lib/robot-address';
import type { InboxMessage, RegularMail } from '../../../stores/inbox-store';
import type { Suggestion } from '../../contacts';

const ADDRESS = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

/** One "to"/"from" entry: `Name <addr>` gives the name (quotes trimmed) and the address; anything else is both. */
export function parseEntry(entry: string): { name: string; email: string } | null {
  const text = entry.trim();
  const bracketed = /^(.*?)<([^<>]*)>\s*$/.exec(text);
  let name: string;
  let email: string;
  if (bracketed) {
    name = bracketed[1]!.trim().replace(/^["']/, '').replace(/["']$/, '');
    email = bracketed[2]!.trim().toLowerCase();
  } else {
    name = text.replace(/[<>]/g, '');
    email = name.toLowerCase();
  }
  if (!ADDRESS.test(email)) return null;
  return { name, email };
}

/**
 * Suggested contacts from the regular mail held: every sender and "to"/"cc" entry that is neither a contact,
 * one of the user's own addresses nor a robot's (no-reply, bounce and list boxes: nobody there to add or
 * invite), counted, with the first real name seen, the latest time seen and the provider of the first message;
 * most frequent first.
 */
export function computeSuggestions(messages: readonly InboxMessage[], known: ReadonlySet<string>, own: ReadonlySet<string>): Suggestion[] {
  const found = new Map<string, Suggestion>();
  for (const m of messages) {
    if (m.type !== 'regular') continue;
    const raw = m.raw as RegularMail;
    const entries = [raw.from ?? m.from, ...(raw.to ?? []), ...(raw.cc ?? [])];
    for (const entry of entries) {
      if (typeof entry !== 'string') continue;
      const parsed = parseEntry(entry);
      if (!parsed || known.has(parsed.email) || own.has(parsed.email) || isRobotAddress(parsed.email)) continue;
      const seen = found.get(parsed.email);
      if (!seen) {
        found.set(parsed.email, { email: parsed.email, name: parsed.name, frequency: 1, lastSeen: m.timestamp, providerSource: raw.provider ?? '' });
        continue;
      }
      seen.frequency += 1;
      if (seen.name.toLowerCase() === seen.email && parsed.name.toLowerCase() !== parsed.email) seen.name = parsed.name;
      seen.lastSeen = Math.max(seen.lastSeen, m.timestamp);
    }
  }
  return [...found.values()].sort((a, b) => b.frequency - a.frequency);
}

/**
 * The spam-avoided step: the secure-message count went from `previous` to `next`; returns how many to add.
 * Nothing is added on the first count (the inbox filling at start) or when the count does not rise.
 */
export const spamAvoidedIncrease = (previous: number, next: number): number => (previous === 0 || next <= previous ? 0 : next - previous);
