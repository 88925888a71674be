// Mounts one view of the page with data set by the test, for browser tests of what the full application
// cannot reach without a provider (mail bodies) and for the page bench (bench/page/inbox-bench.mjs).
import './harness.css';
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { createRoot } from 'react-dom/client';
import { MemoryRouter } from 'react-router';
import { useEffect } from 'react';
import { useGlobalShortcuts } from '../../../src/app/shortcuts';
import { ListView } from '../../../src/features/inbox/components/list-view';
import { createPrefetcher, useBodyFetch } from '../../../src/features/inbox/hooks/use-body-fetch';
import { defaultMailDeps } from '../../../src/features/mail/deps';
import { InboxLoader } from '../../../src/features/mail/receive/inbox-loader';
import { MessageView } from '../../../src/features/message';
import type { CachedRow } from '../../../src/lib/native-commands';
import { useInboxStore, type InboxMessage } from '../../../src/stores/inbox-store';

declare global {
  interface Window {
    __showMessage(message: InboxMessage): void;
    __bench: Record<string, (...args: never[]) => unknown>;
  }
}

const view = new URLSearchParams(location.search).get('view');

// The mails here are whole already: the provider fetch has nothing to do, as for a synced message.
const fetchNothing = () => Promise.resolve();
const prefetchMessage = createPrefetcher(fetchNothing);

/** The inbox page's list and message pane, opened the way the inbox page opens them (by pointer or key). */
function ListAndPane() {
  useGlobalShortcuts();
  const message = useInboxStore((s) => (s.showMessagePane ? (s.messages.find((m) => m.id === s.selectedId) ?? null) : null));
  const { loadingId, open } = useBodyFetch(fetchNothing);
  const openId = message?.id ?? null;
  useEffect(() => {
    if (openId) open(openId);
  }, [openId, open]);
  return (
    <div className="flex h-screen flex-col bg-surface text-fg">
      <ListView folder="inbox" tab={null} onRefresh={() => undefined} onPrefetch={prefetchMessage} hidden={message !== null} />
      {message && (
        <MessageView
          message={message}
          loading={loadingId === message.id}
          addresses={2}
          ownAddress="me@example.com"
          actions={{ onBack: () => useInboxStore.getState().setShowMessagePane(false), onArchive: () => undefined, onDelete: () => undefined }}
        />
      )}
    </div>
  );
}

/** One message in the message view, with the reply context it hands to compose. */
function MessageAlone() {
  const message = useInboxStore((s) => s.messages.find((m) => m.id === s.selectedId) ?? null);
  const compose = useInboxStore((s) => s.replyContext);
  return (
    <div className="flex h-screen flex-col bg-surface text-fg">
      <MessageView message={message} addresses={2} ownAddress="me@example.com" actions={{ onBack: () => undefined, onArchive: () => undefined, onDelete: () => undefined }} />
      <output aria-label="Compose context">{compose ? JSON.stringify(compose) : ''}</output>
    </div>
  );
}

// The list view subscribes to nothing of the other view's: the bench measures the page, not the harness.
const Harness = () => (view === 'list' ? <ListAndPane /> : <MessageAlone />);

window.__showMessage = (message) => {
  useInboxStore.getState().setMessages([message]);
  useInboxStore.getState().selectMessage(message.id);
};

function item(i: number, now: number): InboxMessage {
  return {
    id: `reg-gmail-b${i}`, type: 'regular', from: `Sender ${i % 97} <s${i % 97}@example.com>`, subject: `Subject line number ${i}`,
    snippet: 'A preview of the message text that is long enough to be cut at the edge of the row.', timestamp: now - i * 60_000,
    isRead: false, isStarred: i % 11 === 0, isArchived: false, isSpam: false, isDraft: false, isSent: false, labelIds: [], securityTier: i % 5 === 0 ? 'green' : null,
    raw: { id: `b${i}`, provider: 'gmail', from: `s${i % 97}@example.com`, to: ['me@example.com'], subject: `Subject line number ${i}`, body: '', contentType: 'text/plain', attachments: [], timestamp: now - i * 60_000, labels: [], isRead: false },
  };
}

/** Row `i` of the native cache's first page, as the bridge's parser makes it: the mail of `item(i)`. */
function cachedRow(i: number, now: number): CachedRow {
  return {
    id: `b${i}`, provider: 'gmail', type: 'regular', fromName: `Sender ${i % 97}`, fromEmail: `s${i % 97}@example.com`, subject: `Subject line number ${i}`,
    snippet: 'A preview of the message text that is long enough to be cut at the edge of the row.', date: now - i * 60_000,
    isRead: false, isStarred: i % 11 === 0, isSent: false, isDraft: false, isSecure: false, securityTier: i % 5 === 0 ? 'green' : null,
    contentType: 'text/plain', hasAttachments: false, labelIds: [],
  };
}

const nextPaint = () => new Promise<number>((resolve) => requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0)));
const until = async (done: () => boolean) => {
  while (!done()) await new Promise((r) => requestAnimationFrame(r));
  return nextPaint();
};

let prepared: CachedRow[] = [];

/**
 * The page's inbox loader as the desktop shell runs it, whose native cache answers the prepared rows: the
 * fill goes the way of the cached page at start (the cache's entries, then the store's merge). The rows are
 * handed over parsed: the bridge's parser refuses an answer of more than 10,000 items.
 */
const cachedPageLoader = () => {
  const deps = defaultMailDeps();
  const rows = prepared;
  prepared = [];
  return new InboxLoader({
    ...deps,
    desktop: true,
    native: { ...deps.native, getCachedInbox: () => Promise.resolve(rows), getDeletedMessageIds: () => Promise.resolve([]) },
  });
};

window.__bench = {
  /** A store change that draws nothing new, to the next painted frame. */
  emptyChange: async () => {
    const start = performance.now();
    useInboxStore.getState().setLoading(!useInboxStore.getState().isLoading);
    return (await nextPaint()) - start;
  },
  /** Empties the list and makes the cached page of `count` messages to hand over next (the part of a fill that is not measured). */
  prepareFill: async (count: number) => {
    useInboxStore.setState({ messages: [], selectedId: null, visibleCount: 50 });
    await nextPaint();
    const now = Date.now();
    prepared = Array.from({ length: count }, (_, i) => cachedRow(i, now));
  },
  /** The prepared cached page arrives, as at the desktop start: the time until 50 rows are on screen. */
  measureFill: async () => {
    const loader = cachedPageLoader();
    performance.mark('fill:start');
    const start = performance.now();
    void loader.loadCached();
    const end = await until(() => document.querySelectorAll('[data-message-id]').length >= 50);
    performance.mark('fill:end');
    return end - start;
  },
  fillInbox: async (count: number) => {
    await (window.__bench.prepareFill as (n: number) => Promise<void>)(count);
    return (window.__bench.measureFill as () => Promise<number>)();
  },
  scrollRows: async (rows: number) => {
    useInboxStore.setState({ visibleCount: rows + 50 });
    await until(() => document.querySelectorAll('[data-message-id]').length > 0);
    const scroller = document.querySelector<HTMLElement>('[aria-label="Messages"]')!;
    scroller.scrollTop = 0;
    const idle: number[] = [];
    let last = await nextPaint();
    for (let i = 0; i < 10; i += 1) {
      const t = await new Promise<number>((r) => requestAnimationFrame(r));
      idle.push(t - last);
      last = t;
    }
    const frames: number[] = [];
    const target = rows * 76;
    last = await new Promise<number>((r) => requestAnimationFrame(r));
    while (scroller.scrollTop + scroller.clientHeight < target) {
      scroller.scrollTop += 1_520;
      const t = await new Promise<number>((r) => requestAnimationFrame(r));
      frames.push(t - last);
      last = t;
    }
    const sorted = [...frames].sort((a, b) => a - b);
    return { frames: frames.length, longest: sorted[sorted.length - 1] ?? 0, p95: sorted[Math.floor(sorted.length * 0.95)] ?? 0, idleFrame: [...idle].sort((a, b) => a - b)[5] ?? 0 };
  },
  /**
   * Lists 20 messages with a new one on top whose HTML body has `bytes` bytes (paragraphs with a bold word
   * and a link), closed; answers its id, subject and number of paragraphs. With `neighbourHtml`, the
   * message below it has a short HTML body.
   */
  listHtmlMessage: async (bytes: number, neighbourHtml = false) => {
    const block = '<p>Quarterly <b>numbers</b> and <a href="https://example.org">a link</a> in a paragraph of mail.</p>';
    const paragraphs = Math.ceil(bytes / block.length);
    const body = `<div>${block.repeat(paragraphs)}</div>`;
    const now = Date.now();
    const id = `reg-gmail-html${now}`;
    const subject = `Report ${now}`;
    const html = (m: InboxMessage, mailId: string, mailSubject: string, mailBody: string): InboxMessage => ({
      ...m,
      id: `reg-gmail-${mailId}`,
      subject: mailSubject,
      raw: { ...(m.raw as object), id: mailId, subject: mailSubject, body: mailBody, contentType: 'text/html' } as InboxMessage['raw'],
    });
    const message = { ...html(item(0, now), `html${now}`, subject, body), timestamp: now + 60_000 };
    const rest = Array.from({ length: 19 }, (_, i) => item(i + 1, now));
    // The same tier as the long mail, so that it comes right after it in the list whatever the order
    // of tiers ("Secure messages first" lifts mail with a tier).
    if (neighbourHtml) rest[0] = { ...html(rest[0]!, `near${now}`, `Note ${now}`, `<div>${block.repeat(3)}</div>`), securityTier: message.securityTier };
    useInboxStore.setState({ messages: [message, ...rest], selectedId: null, showMessagePane: false });
    // The list may still stand where the scrolling measurement left it.
    const scroller = document.querySelector<HTMLElement>('[aria-label="Messages"]');
    if (scroller) scroller.scrollTop = 0;
    await until(() => document.querySelector(`[data-message-id="${id}"]`) !== null);
    return { id, subject, paragraphs, neighbour: rest[0]!.id };
  },
  /** Opens message `id` and answers once its pane is painted. */
  openMessage: async (id: string) => {
    useInboxStore.getState().selectMessage(id);
    return until(() => document.querySelector('article') !== null);
  },
  /**
   * Starts watching the next event of `type` (a click, a key press): answers (through `window.__opened`)
   * the time from that event to the first painted frame whose mail frame shows the mail (`paragraphs`
   * paragraphs long), and to the painted frame that holds all of it.
   */
  watchOpen: (paragraphs: number, type: 'click' | 'keydown' = 'click') => {
    const w = window as unknown as { __opened: Promise<{ painted: number; whole: number }> };
    const frame = () => document.querySelector<HTMLIFrameElement>('iframe[title="Email content"]');
    // A new frame's document is looked into only once it has loaded: reaching into it before costs the
    // page time of its own on the way to the paint being measured.
    const loaded = new WeakSet<Element>();
    const onLoad = (e: Event) => {
      if (e.target instanceof HTMLIFrameElement) loaded.add(e.target);
    };
    document.addEventListener('load', onLoad, true);
    const frameBody = () => {
      const element = frame();
      return element && loaded.has(element) ? element.contentDocument?.body : undefined;
    };
    const kept = frame();
    if (kept) loaded.add(kept);
    // A frame kept from the message open before shows that one's nodes until the new mail replaces them.
    const before = frameBody()?.firstElementChild ?? null;
    w.__opened = new Promise<{ painted: number; whole: number }>((resolve) => {
      document.addEventListener(
        type,
        (e) => {
          const start = e.timeStamp;
          let painted = 0;
          let shown = false;
          const check = () => {
            const body = frameBody();
            // Checked at the start of a frame: what is in the document now is in this frame's paint, which
            // is done when the next task runs.
            if (!shown && body?.firstElementChild && body.firstElementChild !== before) {
              shown = true;
              setTimeout(() => (painted = performance.now() - start), 0);
            }
            if (body && body.querySelectorAll('p').length >= paragraphs) {
              document.removeEventListener('load', onLoad, true);
              setTimeout(() => resolve({ painted: painted || performance.now() - start, whole: performance.now() - start }), 0);
              return;
            }
            requestAnimationFrame(check);
          };
          requestAnimationFrame(check);
        },
        { capture: true, once: true },
      );
    });
  },
  closeMessage: async () => {
    useInboxStore.setState({ selectedId: null, showMessagePane: false });
    await nextPaint();
  },
};

createRoot(document.getElementById('root')!).render(
  <QueryClientProvider client={new QueryClient()}>
    <MemoryRouter>
      <Harness />
    </MemoryRouter>
  </QueryClientProvider>,
);
