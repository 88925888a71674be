/** One emoji of the bundled catalogue, with its skin-tone forms when it has them (light to dark). */
export type Emoji = { glyph: string; label: string; tags: string[]; group: number; order: number; skins: string[] };

export const SKIN_TONES = ['Default', 'Light', 'Medium-light', 'Medium', 'Medium-dark', 'Dark'] as const;
export type SkinTone = 0 | 1 | 2 | 3 | 4 | 5;

/** The groups shown, in order; group 2 holds skin-tone and hair components, which are not emoji to send. */
export const EMOJI_GROUPS: ReadonlyArray<{ id: number; name: string }> = [
  { id: 0, name: 'Smileys & emotion' },
  { id: 1, name: 'People & body' },
  { id: 3, name: 'Animals & nature' },
  { id: 4, name: 'Food & drink' },
  { id: 5, name: 'Travel & places' },
  { id: 6, name: 'Activities' },
  { id: 7, name: 'Objects' },
  { id: 8, name: 'Symbols' },
  { id: 9, name: 'Flags' },
];

const SHOWN_GROUPS = new Set(EMOJI_GROUPS.map((g) => g.id));
export const MAX_RESULTS = 96;

const text = (v: unknown): v is string => typeof v === 'string' && v !== '';

/**
 * The catalogue from the bundled emoji data (emojibase's compact form), checked entry by entry: anything
 * without a glyph, a label and a shown group is left out; sorted in the data's own order.
 */
export function parseCatalogue(data: unknown): Emoji[] {
  if (!Array.isArray(data)) return [];
  const list: Emoji[] = [];
  for (const entry of data as unknown[]) {
    if (typeof entry !== 'object' || entry === null) continue;
    const e = entry as Record<string, unknown>;
    if (!text(e.unicode) || !text(e.label) || typeof e.group !== 'number' || !SHOWN_GROUPS.has(e.group)) continue;
    const skins = Array.isArray(e.skins) ? e.skins.map((s: unknown) => (s as Record<string, unknown> | null)?.unicode).filter(text) : [];
    list.push({
      glyph: e.unicode,
      label: e.label,
      tags: Array.isArray(e.tags) ? e.tags.filter(text) : [],
      group: e.group,
      order: typeof e.order === 'number' ? e.order : Number.MAX_SAFE_INTEGER,
      skins: skins.length === 5 ? skins : [],
    });
  }
  return list.sort((a, b) => a.order - b.order);
}

/** The glyph in the chosen skin tone, when the emoji has tones. */
export const withTone = (emoji: Emoji, tone: SkinTone): string => (tone === 0 || emoji.skins.length === 0 ? emoji.glyph : emoji.skins[tone - 1]!);

/**
 * Emoji matching every word of the query: a word matches when a word of the label or a tag starts with it.
 * Labels that start with the whole query come first, then the catalogue's order.
 */
export function searchEmoji(catalogue: readonly Emoji[], query: string): Emoji[] {
  const q = query.trim().toLowerCase();
  if (q === '') return [];
  const words = q.split(/\s+/);
  const hits = catalogue.filter((e) => {
    const keys = [...e.label.toLowerCase().split(/[\s:,-]+/), ...e.tags.map((t) => t.toLowerCase())];
    return words.every((w) => keys.some((k) => k.startsWith(w)));
  });
  const rank = (e: Emoji) => (e.label.toLowerCase().startsWith(q) ? 0 : 1);
  return hits.sort((a, b) => rank(a) - rank(b) || a.order - b.order).slice(0, MAX_RESULTS);
}

export const DEFAULT_FREQUENT = ['👍', '😀', '😂', '❤️', '🎉', '🙏', '👋', '✅'];

/** The frequently used row after a pick: the chosen glyph first, eight at most. */
export const recordUse = (frequent: readonly string[], glyph: string): string[] => [glyph, ...frequent.filter((g) => g !== glyph)].slice(0, 8);
