import type { Suggestion } from '../stores/suggestions-store';
import { T } from '../texts';
import { ContactAvatar } from './contact-avatar';

const button = 'rounded-full border border-line bg-transparent px-2.5 py-0.5 text-xs text-fg hover:bg-black/5 dark:hover:bg-white/10';

/** People the user exchanges mail with who are not contacts yet, most frequent first. */
export function SuggestedList({ suggestions, onAdd, onInvite }: { suggestions: Suggestion[]; onAdd(s: Suggestion): void; onInvite(s: Suggestion): void }) {
  if (suggestions.length === 0) return null;
  return (
    <section aria-label={T.suggestedTitle(suggestions.length)} className="flex flex-col gap-2">
      <h2 className="m-0 text-lg font-semibold">{T.suggestedTitle(suggestions.length)}</h2>
      <ul className="m-0 flex list-none flex-col gap-2 p-0">
        {suggestions.map((s) => {
          const named = s.name !== '' && s.name.toLowerCase() !== s.email;
          return (
            <li key={s.email} aria-label={named ? s.name : s.email} className="flex items-center gap-3 rounded-xl border border-line p-3">
              <ContactAvatar name={named ? s.name : s.email} />
              <div className="flex min-w-0 flex-1 flex-col">
                <span className="flex items-center gap-2">
                  <span className="truncate font-medium">{named ? s.name : s.email}</span>
                  <span className="rounded-full bg-amber-500/15 px-2 text-xs">{T.suggested}</span>
                </span>
                {named && <span className="truncate text-xs text-muted">{s.email}</span>}
                <span className="text-xs text-muted">{T.frequency(s.frequency)}</span>
              </div>
              <button type="button" className={button} onClick={() => onAdd(s)}>
                {T.addToContacts}
              </button>
              <button type="button" className={button} onClick={() => onInvite(s)}>
                {T.invite}
              </button>
            </li>
          );
        })}
      </ul>
    </section>
  );
}
