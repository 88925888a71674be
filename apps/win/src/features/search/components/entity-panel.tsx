import { useMemo } from 'react';
import type { EntityChoice } from '../hooks/use-memory-search';
import { pageIndex } from '../model/page-index';
import type { EntityType } from '../model/text';
import { T } from '../texts';

const SHOWN: Array<[EntityType, string]> = [
  ['person', 'person'],
  ['organization', 'org'],
  ['amount', 'amount'],
  ['date', 'date'],
  ['email', 'email'],
];
const MAX_PER_TYPE = 12;

/** Chips of the people, organisations, amounts, dates and addresses the indexed mail mentions. */
export function EntityPanel({ selected, onSelect }: { selected: EntityChoice; onSelect(choice: EntityChoice): void }) {
  const chips = useMemo(() => {
    const byType = pageIndex.getEntitiesByType();
    return SHOWN.flatMap(([type, label]) => (byType.get(type) ?? []).slice(0, MAX_PER_TYPE).map((value) => ({ type, label, value })));
  }, []);
  return (
    <div className="rounded-xl border border-line p-3" role="group" aria-label={T.entitiesTitle}>
      <p className="m-0 mb-2 text-xs font-semibold text-muted">{T.entitiesTitle}</p>
      {chips.length === 0 ? (
        <p className="m-0 text-sm text-muted">{T.noEntities}</p>
      ) : (
        <div className="flex flex-wrap gap-1.5">
          {chips.map((c) => {
            const active = selected?.type === c.type && selected.value === c.value;
            return (
              <button
                key={`${c.type}:${c.value}`}
                type="button"
                aria-pressed={active}
                onClick={() => onSelect(active ? null : { type: c.type, value: c.value })}
                className="rounded-full border border-line bg-transparent px-2.5 py-0.5 text-xs text-fg aria-pressed:bg-emerald-500/15"
              >
                {c.value} <span className="text-muted">{c.label}</span>
              </button>
            );
          })}
        </div>
      )}
    </div>
  );
}
