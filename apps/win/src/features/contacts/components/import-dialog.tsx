import { useMemo, useState } from 'react';
import { Dialog } from '../../../components/dialog';
import type { ImportedEntry } from '../model/address-book';
import { T } from '../texts';

/** Pick the address-book entries to add; addresses that are already contacts cannot be picked. */
export function ImportDialog({ entries, isKnown, onCancel, onImport }: { entries: ImportedEntry[]; isKnown(email: string): boolean; onCancel(): void; onImport(chosen: ImportedEntry[]): void }) {
  const [filter, setFilter] = useState('');
  const [chosen, setChosen] = useState<ReadonlySet<number>>(new Set());
  const visible = useMemo(() => {
    const q = filter.trim().toLowerCase();
    return entries.map((e, i) => ({ e, i })).filter(({ e }) => q === '' || e.name.toLowerCase().includes(q) || e.email.toLowerCase().includes(q));
  }, [entries, filter]);
  const pickable = visible.filter(({ e }) => !isKnown(e.email)).map(({ i }) => i);
  const allPicked = pickable.length > 0 && pickable.every((i) => chosen.has(i));
  const toggle = (i: number) =>
    setChosen((s) => {
      const next = new Set(s);
      if (!next.delete(i)) next.add(i);
      return next;
    });
  return (
    <Dialog open onOpenChange={(open) => !open && onCancel()} title={T.importTitle}>
      <div className="flex flex-col gap-3 text-sm">
        <input type="search" aria-label={T.search} placeholder={T.search} value={filter} onChange={(e) => setFilter(e.target.value)} className="h-9 rounded-lg border border-line bg-transparent px-3 text-fg" />
        <div className="flex items-center gap-3">
          <button type="button" className="border-0 bg-transparent p-0 text-emerald-600" onClick={() => setChosen(allPicked ? new Set([...chosen].filter((i) => !pickable.includes(i))) : new Set([...chosen, ...pickable]))}>
            {allPicked ? T.deselectAll : T.selectAll}
          </button>
          <span className="text-muted">{T.selected(chosen.size, entries.length)}</span>
        </div>
        {visible.length === 0 ? (
          <p className="m-0 text-muted">{T.noneFound}</p>
        ) : (
          <ul className="m-0 flex max-h-72 list-none flex-col gap-1 overflow-y-auto p-0">
            {visible.map(({ e, i }) => {
              const known = isKnown(e.email);
              return (
                <li key={i}>
                  <label className="flex items-center gap-2">
                    <input type="checkbox" disabled={known} checked={chosen.has(i)} onChange={() => toggle(i)} />
                    <span>{e.name}</span>
                    <span className="text-muted">{e.email}</span>
                    {known && <span className="ml-auto text-xs text-muted">{T.alreadyAdded}</span>}
                  </label>
                </li>
              );
            })}
          </ul>
        )}
        <div className="flex justify-end gap-2">
          <button type="button" className="rounded-full border border-line bg-transparent px-4 py-1.5 text-fg" onClick={onCancel}>
            {T.cancel}
          </button>
          <button type="button" disabled={chosen.size === 0} onClick={() => onImport([...chosen].sort((a, b) => a - b).map((i) => entries[i]!))} className="rounded-full border-0 bg-emerald-600 px-4 py-1.5 font-medium text-white disabled:opacity-50">
            {T.importSelected(chosen.size)}
          </button>
        </div>
      </div>
    </Dialog>
  );
}
