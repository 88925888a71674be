import { useEffect, useMemo, useState } from 'react';
import { create } from 'zustand';
import { DEFAULT_FREQUENT, EMOJI_GROUPS, parseCatalogue, recordUse, searchEmoji, SKIN_TONES, withTone, type Emoji, type SkinTone } from '../model/emoji';
import { ComposePopup } from './compose-popup';

/** The frequently used row and the chosen skin tone, for this page session. */
const usePickerMemory = create<{ frequent: string[]; tone: SkinTone; use(glyph: string): void; setTone(tone: SkinTone): void }>()((set) => ({
  frequent: DEFAULT_FREQUENT,
  tone: 0,
  use: (glyph) => set((s) => ({ frequent: recordUse(s.frequent, glyph) })),
  setTone: (tone) => set({ tone }),
}));

// The catalogue ships inside the page (its own chunk, loaded on first use): the picker works without network.
const loadCatalogue = () => import('emojibase-data/en/compact.json').then((m) => parseCatalogue(m.default));

function Grid({ emoji, tone, onPick, label }: { emoji: readonly Emoji[]; tone: SkinTone; onPick(glyph: string): void; label: string }) {
  return (
    <div role="group" aria-label={label} className="grid grid-cols-8 gap-0.5">
      {emoji.map((e) => {
        const glyph = withTone(e, tone);
        return (
          <button key={e.glyph} type="button" title={e.label} aria-label={e.label} className="size-8 rounded text-xl leading-none hover:bg-line" onClick={() => onPick(glyph)}>
            {glyph}
          </button>
        );
      })}
    </div>
  );
}

/** The emoji picker: native glyphs eight to a line, one row of frequently used, search with skin tones. */
export function EmojiPicker({ onPick, onClose }: { onPick(glyph: string): void; onClose(): void }) {
  const [all, setAll] = useState<Emoji[] | null>(null);
  const [failed, setFailed] = useState(false);
  const [query, setQuery] = useState('');
  const [group, setGroup] = useState(EMOJI_GROUPS[0]!.id);
  const { frequent, tone, use, setTone } = usePickerMemory();

  useEffect(() => {
    let live = true;
    loadCatalogue().then(
      (list) => live && setAll(list),
      () => live && setFailed(true),
    );
    return () => {
      live = false;
    };
  }, []);

  const byGlyph = useMemo(() => new Map((all ?? []).map((e) => [e.glyph, e])), [all]);
  const shown = useMemo(() => (all === null ? [] : query.trim() !== '' ? searchEmoji(all, query) : all.filter((e) => e.group === group)), [all, query, group]);
  const pick = (glyph: string) => {
    use(glyph);
    onPick(glyph);
  };
  const frequentEmoji = frequent.map((g) => byGlyph.get(g) ?? { glyph: g, label: g, tags: [], group: -1, order: 0, skins: [] });

  return (
    <ComposePopup label="Emoji picker" className="w-[300px] p-2" onClose={onClose}>
      <div className="flex gap-1">
        <input
          autoFocus
          aria-label="Search emoji"
          placeholder="Search emoji"
          className="min-w-0 flex-1 rounded border border-line bg-transparent px-2 py-1 text-sm"
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
        <select aria-label="Skin tone" className="rounded border border-line bg-transparent text-sm" value={tone} onChange={(e) => setTone(Number(e.target.value) as SkinTone)}>
          {SKIN_TONES.map((name, i) => (
            <option key={name} value={i}>
              {name}
            </option>
          ))}
        </select>
      </div>
      {failed && <p role="alert" className="m-0 text-sm">The emoji list could not be loaded.</p>}
      {all === null && !failed && <p className="m-0 text-sm">Loading emoji…</p>}
      {all !== null && (
        <>
          <Grid emoji={frequentEmoji} tone={0} onPick={pick} label="Frequently used" />
          {query.trim() === '' && (
            <div role="tablist" aria-label="Emoji categories" className="flex flex-wrap gap-1 text-xs">
              {EMOJI_GROUPS.map((g) => (
                <button key={g.id} type="button" role="tab" aria-selected={g.id === group} className={g.id === group ? 'font-semibold underline' : ''} onClick={() => setGroup(g.id)}>
                  {g.name}
                </button>
              ))}
            </div>
          )}
          <div className="max-h-48 overflow-auto">
            {shown.length === 0 ? <p className="m-0 text-sm text-muted">No emoji found</p> : <Grid emoji={shown} tone={tone} onPick={pick} label={query.trim() === '' ? 'Emoji' : 'Search results'} />}
          </div>
        </>
      )}
    </ComposePopup>
  );
}
