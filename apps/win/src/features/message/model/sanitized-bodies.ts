import type { MailNodes } from './first-screen-fill';
import { parseMailHtml, sanitizeMailFragment } from './sanitize';

/** Mails sanitised ahead of their opening: a few, and never more HTML in all than this. */
const MAX_BODIES = 8;
const MAX_CHARS = 4_000_000;

type Entry = { html: string; nodes: DocumentFragment };

/**
 * Sanitised mail bodies made while the user points at a message, so opening it only moves nodes into the
 * frame. Keyed by message id; an entry counts only for the exact HTML it was made from, so a body that
 * changed (a preview replaced by the full mail) is sanitised again. The oldest entry leaves first.
 */
export class SanitizedBodies {
  private readonly entries = new Map<string, Entry>();
  private chars = 0;

  constructor(private readonly sanitize: (html: string) => DocumentFragment = sanitizeMailFragment) {}

  /** Sanitises `html` for message `key` now, unless that exact body is already waiting. */
  prepare(key: string, html: string): void {
    if (this.entries.get(key)?.html === html || html.length > MAX_CHARS) return;
    this.drop(key);
    this.entries.set(key, { html, nodes: this.sanitize(html) });
    this.chars += html.length;
    for (const [oldest] of this.entries) {
      if (this.entries.size <= MAX_BODIES && this.chars <= MAX_CHARS) break;
      this.drop(oldest);
    }
  }

  /**
   * The nodes of `html` for the frame: the prepared ones when they were made from this exact body (handed
   * over, so they leave the cache), else the parsed mail, to be sanitised a part at a time as it goes in.
   */
  take(key: string | undefined, html: string): MailNodes {
    const entry = key === undefined ? undefined : this.entries.get(key);
    if (key !== undefined && entry) this.drop(key);
    return entry?.html === html ? { nodes: entry.nodes, sanitised: true } : { nodes: parseMailHtml(html), sanitised: false };
  }

  get size(): number {
    return this.entries.size;
  }

  private drop(key: string): void {
    const entry = this.entries.get(key);
    if (!entry) return;
    this.entries.delete(key);
    this.chars -= entry.html.length;
  }
}

/** The page's one cache: hover prefetch fills it, the mail frame empties it. */
export const sanitizedBodies = new SanitizedBodies();
