import { relativeTime } from '../../../lib/relative-time';
import { useDraftsStore } from '../../../stores/drafts-store';
import { openDraft } from '../../compose';
import { useNow } from '../hooks/use-now';

/**
 * The drafts kept on this device (a compose window closed before sending, a send undone or failed), newest
 * first; each opens again in the compose window with everything it held.
 */
export function LocalDrafts() {
  const drafts = useDraftsStore((s) => s.drafts);
  const now = useNow();
  if (drafts.length === 0) return null;
  const newestFirst = [...drafts].sort((a, b) => b.updatedAt - a.updatedAt);
  return (
    <ul aria-label="Saved drafts" className="m-0 max-h-[40%] shrink-0 list-none overflow-y-auto border-b border-line p-0">
      {newestFirst.map((d) => (
        <li key={d.id}>
          <button
            type="button"
            onClick={() => openDraft(d.id)}
            className="flex w-full items-baseline gap-3 border-0 bg-transparent px-4 py-3 text-left text-fg hover:bg-black/5 dark:hover:bg-white/5"
          >
            <span className="w-48 shrink-0 truncate text-sm font-semibold text-red-600 dark:text-red-400">Draft</span>
            <span className="min-w-0 flex-1 truncate text-sm">
              {d.subject || '(no subject)'}
              {d.to && <span className="text-muted"> — To: {d.to}</span>}
            </span>
            <span className="shrink-0 font-mono text-xs text-muted">{relativeTime(d.updatedAt, now)}</span>
          </button>
        </li>
      ))}
    </ul>
  );
}
