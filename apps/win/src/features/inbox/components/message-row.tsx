import { memo, useRef, type MouseEvent } from 'react';
import { Icon } from '../../../components/icons';
import { relativeTime } from '../../../lib/relative-time';
import { senderName } from '../../../lib/sender-name';
import { PRIORITY_COLOR, tierColor } from '../../../lib/tier-style';
import type { Label } from '../../../stores/labels-store';
import type { InboxMessage, RegularMail } from '../../../stores/inbox-store';
import type { Thread } from '../model/threads';
import { T } from '../texts';

export const ROW_HEIGHT = 76;
const PREFETCH_HOVER_MS = 150;

type RowProps = {
  message: InboxMessage;
  thread: Thread;
  now: number;
  selected: boolean;
  checked: boolean | null;
  priority: boolean;
  labels: readonly Label[];
  onOpen(id: string): void;
  onToggleStar(id: string): void;
  onCheck(id: string, shift: boolean): void;
  onPrefetch?(id: string): void;
};

function labelFor(labels: readonly Label[], id: string): Label | undefined {
  return labels.find((l) => l.id === id || l.gmailId === id || l.outlookId === id || l.name === id);
}

/** One thread in the list, shown by its newest message. */
export const MessageRow = memo(function MessageRow({ message: m, thread, now, selected, checked, priority, labels, onOpen, onToggleStar, onCheck, onPrefetch }: RowProps) {
  const hover = useRef<ReturnType<typeof setTimeout> | null>(null);
  const tier = thread.securityTier;
  const edge = tier ? tierColor(tier) : priority ? PRIORITY_COLOR : null;
  const unread = !m.isRead;
  const name = senderName(m.from);
  const hasAttachments = m.type === 'regular' && ((m.raw as RegularMail).attachments?.length ?? 0) > 0;
  const startPrefetch = () => {
    if (!onPrefetch) return;
    hover.current = setTimeout(() => onPrefetch(m.id), PREFETCH_HOVER_MS);
  };
  const stopPrefetch = () => {
    if (hover.current) clearTimeout(hover.current);
    hover.current = null;
  };
  const check = (e: MouseEvent<HTMLInputElement>) => onCheck(m.id, e.shiftKey);

  return (
    <div
      role="listitem"
      data-message-id={m.id}
      aria-current={selected ? 'true' : undefined}
      onMouseEnter={startPrefetch}
      onMouseLeave={stopPrefetch}
      className={`group relative flex h-full items-center gap-3 border-b border-line pl-4 pr-4 transition-colors ${
        selected ? 'bg-nav-active' : unread ? 'bg-surface' : 'bg-shell/60'
      } hover:shadow-[inset_0_-1px_0_var(--border),0_1px_3px_rgb(0_0_0/0.08)] ${unread ? '' : 'opacity-65'}`}
    >
      {edge && (
        <span aria-hidden className="absolute inset-y-0 left-0 w-[3.5px]" style={{ background: edge, boxShadow: `0 0 8px ${edge}66` }} />
      )}
      {checked !== null && (
        <input
          type="checkbox"
          aria-label={`Select message from ${name}`}
          checked={checked}
          onClick={check}
          onChange={() => undefined}
          className="h-4 w-4 shrink-0 accent-[var(--accent)]"
        />
      )}
      <button
        type="button"
        aria-label={m.isStarred ? T.unstar : T.star}
        aria-pressed={m.isStarred}
        onClick={() => onToggleStar(m.id)}
        className={`shrink-0 border-0 bg-transparent p-1 leading-none ${m.isStarred ? 'text-amber-400' : 'text-muted opacity-50 hover:opacity-100'}`}
      >
        <Icon name="star" size={17} filled={m.isStarred} />
      </button>
      <button
        type="button"
        onClick={() => {
          // Opening does the prefetch's work itself; a prefetch after it would only repeat it.
          stopPrefetch();
          onOpen(m.id);
        }}
        className="flex min-w-0 flex-1 flex-col items-stretch gap-0.5 rounded-none border-0 bg-transparent p-0 text-left"
      >
        <span className="flex items-baseline gap-2">
          <span className={`truncate text-[0.95rem] ${unread ? 'font-semibold text-fg' : 'font-normal text-fg/90'}`}>{name}</span>
          {thread.messageCount > 1 && <span className="shrink-0 font-mono text-xs text-muted">({thread.messageCount})</span>}
          <span className="ml-auto shrink-0 font-mono text-xs text-muted">{relativeTime(m.timestamp, now)}</span>
        </span>
        <span className="flex items-center gap-2 text-sm">
          <span className="min-w-0 flex-1 truncate">
            <span className={unread ? 'font-medium text-fg' : 'text-fg/90'}>{m.subject || '(no subject)'}</span>
            <span className="text-muted"> — {m.snippet}</span>
          </span>
          {m.labelIds.map((id) => {
            const label = labelFor(labels, id);
            return label ? (
              <span key={id} className="shrink-0 rounded-full px-2 py-0.5 text-[0.7rem] font-medium text-white" style={{ background: label.color }}>
                {label.name}
              </span>
            ) : null;
          })}
          {hasAttachments && (
            <span role="img" aria-label="Has attachments" title="Has attachments" className="shrink-0 text-muted">
              <Icon name="paperclip" size={15} />
            </span>
          )}
          {unread && <span aria-label="Unread" className="h-[7px] w-[7px] shrink-0 rounded-full" style={{ background: tierColor(tier) }} />}
        </span>
      </button>
    </div>
  );
});
