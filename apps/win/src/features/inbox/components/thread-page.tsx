import { useEffect, useMemo, useState } from 'react';
import { Link, useParams } from 'react-router';
import { relativeTime } from '../../../lib/relative-time';
import { senderInitials, senderName } from '../../../lib/sender-name';
import { tierColor } from '../../../lib/tier-style';
import { useInboxStore, type InboxMessage } from '../../../stores/inbox-store';
import { replySubjectOnce, threadSummary } from '../model/thread-summary';
import { buildThreads } from '../model/threads';
import { MessageBody } from '../../message';
import { fetchBody } from '../api/body-fetch';
import { T } from '../texts';

const BADGE = { green: '3 addr · secured', blue: '2 addr · secured', none: 'regular email' } as const;
const BANNER = {
  green: 'Split across 3 providers. No single provider can read this message.',
  blue: 'Split across 2 providers. Secured.',
  none: 'Sent as regular email. Not split. Readable by your provider.',
} as const;

const fullDate = (t: number) => {
  const d = new Date(t);
  return `${d.toLocaleDateString('en-US', { weekday: 'short', month: 'short', day: 'numeric' })} · ${d.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' })}`;
};

/** A conversation, oldest first, with its security summary and a quick reply. */
export function ThreadPage() {
  const { threadId = '' } = useParams();
  // Select the list and group it here: a selector that builds a new thread on every read re-renders forever.
  const messages = useInboxStore((s) => s.messages);
  const thread = useMemo(() => buildThreads(messages).get(threadId), [messages, threadId]);
  const [reply, setReply] = useState('');
  const [open, setOpen] = useState<ReadonlySet<string>>(new Set());
  const back = (
    <Link to="/app" className="inline-flex items-center gap-1 text-sm no-underline hover:underline">
      ← {T.backToInbox}
    </Link>
  );
  if (!thread || thread.messages.length === 0) {
    return (
      <div className="mail-view m-auto flex flex-col items-center gap-3 p-10">
        <p className="m-0 text-lg">{T.threadNotFound}</p>
        {back}
      </div>
    );
  }
  const summary = threadSummary(thread.messages);
  const oldestFirst = [...thread.messages].reverse();
  const last = oldestFirst[oldestFirst.length - 1]!;
  const send = () => {
    useInboxStore.getState().setComposeOpen(true, {
      from: last.from,
      subject: replySubjectOnce(thread.subject),
      body: reply,
      threadId: thread.threadId,
      messageId: last.id,
    });
    setReply('');
  };

  return (
    <div className="mail-view min-h-0 flex-1 overflow-y-auto">
      <div className="mx-auto max-w-3xl px-6 py-5">
        {back}
        <h1 className="mb-1 mt-3 text-2xl font-medium">{thread.subject || '(no subject)'}</h1>
        <p className="m-0 text-sm text-muted">
          {summary.senders} · {summary.count} · {summary.span}
        </p>
        <div className="mt-3 flex flex-wrap gap-2">
          {summary.chips.map((chip) => (
            <span key={chip.text} className="rounded-full px-2.5 py-0.5 text-xs font-medium" style={{ color: chip.color, background: `${chip.color}1f` }}>
              {chip.text}
            </span>
          ))}
        </div>
        <ol className="m-0 mt-5 flex list-none flex-col gap-2 p-0">
          {oldestFirst.map((m) => (
            <ThreadCard
              key={m.id}
              message={m}
              open={m.id === last.id || open.has(m.id)}
              onToggle={() =>
                setOpen((s) => {
                  const next = new Set(s);
                  if (!next.delete(m.id)) next.add(m.id);
                  return next;
                })
              }
            />
          ))}
        </ol>
        <div className="mt-5 flex gap-2">
          <input
            value={reply}
            onChange={(e) => setReply(e.target.value)}
            placeholder={T.reply}
            aria-label={T.reply}
            className="h-10 flex-1 rounded-full border border-line bg-surface px-4 text-fg"
          />
          <button type="button" onClick={send}>
            {T.send}
          </button>
        </div>
      </div>
    </div>
  );
}

function ThreadCard({ message: m, open, onToggle }: { message: InboxMessage; open: boolean; onToggle(): void }) {
  const tier = m.securityTier ?? 'none';
  // An open card reads the whole message: a stored preview is completed from the provider once.
  useEffect(() => {
    if (open) void fetchBody(m.id);
  }, [open, m.id]);
  return (
    <li className="overflow-hidden rounded-xl border border-line bg-surface">
      <button type="button" onClick={onToggle} aria-expanded={open} className="flex w-full items-center gap-3 rounded-none border-0 border-l-4 bg-transparent px-4 py-3 text-left" style={{ borderLeftColor: tierColor(m.securityTier) }}>
        <span aria-hidden className="grid h-8 w-8 shrink-0 place-items-center rounded-full text-xs font-semibold text-white" style={{ background: tierColor(m.securityTier) }}>
          {senderInitials(m.from)}
        </span>
        <span className="min-w-0 flex-1">
          <span className="flex items-center gap-2">
            <span className="font-medium">{senderName(m.from)}</span>
            <span className="rounded-full bg-shell px-2 py-0.5 text-[0.7rem] text-muted">{BADGE[tier]}</span>
          </span>
          {!open && <span className="block truncate text-sm text-muted">{m.snippet}</span>}
        </span>
        <span className="shrink-0 font-mono text-xs text-muted">{relativeTime(m.timestamp, Date.now())}</span>
      </button>
      {open && (
        <div className="px-4 pb-4 pl-[3.75rem]">
          <p className="m-0 mb-2 font-mono text-xs text-muted">{fullDate(m.timestamp)}</p>
          <p className="m-0 mb-3 rounded-lg px-3 py-2 text-xs" style={{ color: tierColor(m.securityTier), background: `${tierColor(m.securityTier)}14` }}>
            {BANNER[tier]}
          </p>
          <MessageBody message={m} />
        </div>
      )}
    </li>
  );
}
