import { useEffect, useRef, useState } from 'react';
import { buildAdvancedQuery, DATE_WITHIN, EMPTY_ADVANCED, SEARCH_IN, type AdvancedFields } from '../model/advanced-query';
import { T } from '../texts';

const field = 'h-9 rounded-lg border border-line bg-transparent px-3 text-sm text-fg';

/**
 * The advanced-search panel under the header's search bar: its fields make one query text, which runs like a
 * typed one. It closes on Escape and on a press outside it; the outside listener is attached only once the
 * press that opened it has finished.
 */
export function AdvancedSearchPanel({ onRun, onClose, now = Date.now }: { onRun(query: string): void; onClose(): void; now?: () => number }) {
  const [f, setF] = useState<AdvancedFields>(EMPTY_ADVANCED);
  const panel = useRef<HTMLDivElement>(null);
  const set = <K extends keyof AdvancedFields>(key: K, value: AdvancedFields[K]) => setF((v) => ({ ...v, [key]: value }));

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && onClose();
    const onPress = (e: MouseEvent) => panel.current && !panel.current.contains(e.target as Node) && onClose();
    document.addEventListener('keydown', onKey);
    const attach = setTimeout(() => document.addEventListener('mousedown', onPress), 0);
    return () => {
      clearTimeout(attach);
      document.removeEventListener('keydown', onKey);
      document.removeEventListener('mousedown', onPress);
    };
  }, [onClose]);

  const text = (key: 'from' | 'to' | 'subject' | 'hasWords' | 'doesntHave', label: string) => (
    <label className="grid grid-cols-[8rem_1fr] items-center gap-2 text-sm">
      {label}
      <input className={field} value={f[key]} onChange={(e) => set(key, e.target.value)} />
    </label>
  );

  return (
    <div ref={panel} role="dialog" aria-label={T.advancedTitle} className="absolute left-0 right-0 top-12 z-30 flex flex-col gap-2 rounded-2xl border border-line bg-surface p-4 shadow-xl">
      <form
        className="flex flex-col gap-2"
        onSubmit={(e) => {
          e.preventDefault();
          const query = buildAdvancedQuery(f, now());
          if (query === '') return;
          onRun(query);
          onClose();
        }}
      >
        {text('from', T.advFrom)}
        {text('to', T.advTo)}
        {text('subject', T.advSubject)}
        {text('hasWords', T.advHasWords)}
        {text('doesntHave', T.advDoesntHave)}
        <label className="grid grid-cols-[8rem_1fr] items-center gap-2 text-sm">
          {T.advDateWithin}
          <select className={field} value={f.dateWithin} onChange={(e) => set('dateWithin', e.target.value as AdvancedFields['dateWithin'])}>
            {DATE_WITHIN.map(([id, label]) => (
              <option key={id} value={id}>
                {label}
              </option>
            ))}
          </select>
        </label>
        <label className="grid grid-cols-[8rem_1fr] items-center gap-2 text-sm">
          {T.advSearchIn}
          <select className={field} value={f.searchIn} onChange={(e) => set('searchIn', e.target.value as AdvancedFields['searchIn'])}>
            {SEARCH_IN.map(([id, label]) => (
              <option key={id} value={id}>
                {label}
              </option>
            ))}
          </select>
        </label>
        <label className="flex items-center gap-2 text-sm">
          <input type="checkbox" checked={f.hasAttachment} onChange={(e) => set('hasAttachment', e.target.checked)} />
          {T.advHasAttachment}
        </label>
        <button type="submit" className="self-end rounded-full border-0 bg-emerald-600 px-4 py-1.5 text-sm font-medium text-white">
          {T.advSearch}
        </button>
      </form>
    </div>
  );
}
