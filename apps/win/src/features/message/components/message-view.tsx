import { useEffect, useState } from 'react';
import { Icon } from '../../../components/icons';
import { relativeTime } from '../../../lib/relative-time';
import { saveFile, toBytes } from '../../../lib/save-file';
import { senderAddress, senderName } from '../../../lib/sender-name';
import { AiReplyBar, SummaryButton } from '../../ai';
import { tierBadge, tierColor } from '../../../lib/tier-style';
import { useInboxStore, type InboxMessage } from '../../../stores/inbox-store';
import { hasRemoteImages, isHtmlBody } from '../model/looks-like-html';
import { attachmentsOf, messageBody, recipientsLine, type AttachmentFile } from '../model/message-parts';
import { forwardContext, quotedBody, replyAddress, replyAllContext, replyContext, replySubject } from '../model/reply-context';
import { T } from '../texts';
import { MessageBody } from './message-body';
import { MessageToolbar, type MessageActions } from './message-toolbar';

type MessageViewProps = {
  message: InboxMessage | null;
  /** The body is still being fetched from the provider. */
  loading?: boolean;
  /** Connected addresses: with one or none every message shows its tier badge. */
  addresses: number;
  ownAddress: string | null;
  actions: MessageActions;
};

/** The open message: toolbar, header, body in its frame, attachments and the reply bars. */
export function MessageView({ message, loading = false, addresses, ownAddress, actions }: MessageViewProps) {
  const [showImages, setShowImages] = useState(false);
  useEffect(() => setShowImages(false), [message?.id]);
  const quoted = useQuotedBody(message);

  if (!message) {
    return <p className="m-auto p-10 text-muted">{T.selectMessage}</p>;
  }
  const m = message;
  const { text, contentType } = messageBody(m);
  const html = isHtmlBody(contentType, text);
  const remote = html && hasRemoteImages(text);
  // The view's one tier badge: the toolbar shows none, so a tier is never named twice.
  const badge = tierBadge(m.securityTier);
  const showBadge = m.type === 'secure' || addresses <= 1;
  const compose = (context: ReturnType<typeof replyContext>) => useInboxStore.getState().setComposeOpen(true, context);

  return (
    <article aria-label={m.subject || 'Message'} className="flex min-h-0 flex-1 flex-col">
      <MessageToolbar message={m} actions={actions} />
      <div className="min-h-0 flex-1 overflow-y-auto">
        <div className="mx-auto max-w-4xl px-6 py-5">
          <header className="mb-4">
            <div className="flex flex-wrap items-start gap-3">
              <h1 className="m-0 flex-1 text-2xl font-medium leading-snug">{m.subject || '(no subject)'}</h1>
              {showBadge && (
                <span
                  title={badge.title}
                  className="mt-1 inline-flex items-center gap-1.5 rounded-full px-2.5 py-0.5 text-xs font-semibold"
                  style={{ color: tierColor(m.securityTier), background: `${tierColor(m.securityTier)}1f` }}
                >
                  {/* A secure entry without a tier (a share mail whose set is not rebuilt) is not shown as locked. */}
                  {m.securityTier !== null && <Icon name="lock" size={12} />}
                  {badge.text}
                </span>
              )}
            </div>
            <div className="mt-3 flex items-start gap-3">
              <div aria-hidden className="grid h-10 w-10 shrink-0 place-items-center rounded-full text-sm font-semibold text-white" style={{ background: tierColor(m.securityTier) }}>
                {(senderName(m.from)[0] ?? '?').toUpperCase()}
              </div>
              <dl className="m-0 grid min-w-0 flex-1 grid-cols-[auto_1fr] gap-x-2 text-sm">
                <dt className="text-muted">{T.from}</dt>
                <dd className="m-0 truncate font-medium">{m.from}</dd>
                <dt className="text-muted">{T.to}</dt>
                <dd className="m-0 truncate text-muted">{recipientsLine(m) || '—'}</dd>
              </dl>
              <time dateTime={new Date(m.timestamp).toISOString()} title={new Date(m.timestamp).toLocaleString()} className="shrink-0 font-mono text-xs text-muted">
                {relativeTime(m.timestamp, Date.now())}
              </time>
            </div>
          </header>

          {remote && !showImages && (
            <div className="mb-3 flex items-center gap-3 rounded-lg border border-amber-200 bg-amber-50 px-3 py-2 text-sm text-amber-900 dark:border-amber-900/60 dark:bg-amber-950/40 dark:text-amber-100">
              <Icon name="shield" />
              {T.imagesHidden}
              <button type="button" className="ml-auto" onClick={() => setShowImages(true)}>
                {T.showImages}
              </button>
            </div>
          )}

          <div
            className={m.type === 'secure' ? 'pl-4' : ''}
            style={m.type === 'secure' ? { borderLeft: `3px solid ${tierColor(m.securityTier)}` } : undefined}
          >
            {loading ? (
              <p role="status" className="text-muted">
                {T.loadingMessage}
              </p>
            ) : (
              <MessageBody message={m} showImages={showImages} />
            )}
          </div>

          <Attachments files={attachmentsOf(m)} />
          <div className="mt-5 flex flex-col gap-3">
            <SummaryButton subject={m.subject} text={quoted} />
            <AiReplyBar
              sender={senderAddress(m.from) || m.from}
              body={quoted}
              hasUnsubscribe={Boolean(m.unsubscribeUrl)}
              onChoose={(text) => compose({ from: replyAddress(m), subject: replySubject(m.subject), body: text })}
            />
          </div>

          <div className="mt-6 flex flex-wrap gap-2 border-t border-line pt-4">
             <button type="button" className="inline-flex items-center gap-2" title="Reply (R)" onClick={() => compose(replyContext(m))}>
              <Icon name="reply" size={16} /> {T.reply}
            </button>
            <button type="button" className="inline-flex items-center gap-2" title="Reply All (A)" onClick={() => compose(replyAllContext(m, ownAddress))}>
              <Icon name="replyAll" size={16} /> {T.replyAll}
            </button>
            <button type="button" className="inline-flex items-center gap-2" onClick={() => compose(forwardContext(m))}>
              <Icon name="forward" size={16} /> {T.forward}
            </button>
          </div>
        </div>
      </div>
    </article>
  );
}

/**
 * The body's readable text for the AI bars: it reads the whole body (tags stripped), so it is worked out
 * once per message and only after the opened message has been painted, never on the way to it.
 */
function useQuotedBody(message: InboxMessage | null): string {
  const [quoted, setQuoted] = useState<{ message: InboxMessage; text: string } | null>(null);
  useEffect(() => {
    if (!message) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frameId = requestAnimationFrame(() => {
      timer = setTimeout(() => setQuoted({ message, text: quotedBody(message) }), 0);
    });
    return () => {
      cancelAnimationFrame(frameId);
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [message]);
  // A changed record of the same message (read, starred) keeps its text meanwhile: the AI bars start over
  // only for another message.
  return quoted && message && quoted.message.id === message.id ? quoted.text : '';
}

function Attachments({ files }: { files: AttachmentFile[] }) {
  if (files.length === 0) return null;
  return (
    <section className="mt-5" aria-label={T.attachments(files.length)}>
      <h2 className="m-0 mb-2 text-sm font-medium text-muted">{T.attachments(files.length)}</h2>
      <div className="flex flex-wrap gap-2">
        {files.map((f, i) => {
          const bytes = f.data === undefined ? null : toBytes(f.data);
          return (
            <button
              key={`${f.filename}-${i}`}
              type="button"
              aria-label={T.download(f.filename)}
              disabled={bytes === null}
              onClick={() => bytes && saveFile(f.filename, f.mimeType || 'application/octet-stream', bytes)}
              className="flex items-center gap-2 rounded-lg"
            >
              <Icon name="paperclip" size={16} />
              <span className="max-w-56 truncate">{f.filename}</span>
            </button>
          );
        })}
      </div>
    </section>
  );
}
