// Mounts one view of the page with data set by the test, for browser tests of what the full application
// cannot reach without a provider (mail bodies) and for the page bench (bench/page/inbox-bench.mjs).
import './harness.css';
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { createRoot } from 'react-dom/client';
import { MemoryRouter } from 'react-router';
import { ListView } from '../../../src/features/inbox/components/list-view';
import { MessageView } from '../../../src/features/message';
import { useInboxStore, type InboxMessage } from '../../../src/stores/inbox-store';

declare global {
  interface Window {
    __showMessage(message: InboxMessage): void;
    __bench: Record<string, (...args: never[]) => unknown>;
  }
}

const view = new URLSearchParams(location.search).get('view');

function Harness() {
  const message = useInboxStore((s) => s.messages.find((m) => m.id === s.selectedId) ?? null);
  const compose = useInboxStore((s) => s.replyContext);
  if (view === 'list') {
    return (
      <div className="flex h-screen flex-col bg-surface text-fg">
        <ListView folder="inbox" tab={null} onRefresh={() => undefined} hidden={message !== null} />
        {message && <MessageView message={message} addresses={2} ownAddress="me@example.com" actions={{ onBack: () => undefined, onArchive: () => undefined, onDelete: () => undefined }} />}
      </div>
    );
  }
  return (
    <div className="flex h-screen flex-col bg-surface text-fg">
      <MessageView message={message} addresses={2} ownAddress="me@example.com" actions={{ onBack: () => undefined, onArchive: () => undefined, onDelete: () => undefined }} />
      <output aria-label="Compose context">{compose ? JSON.stringify(compose) : ''}</output>
    </div>
  );
}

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

const nextPaint = () => new Promise<number>((resolve) => requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0)));
const until = async (done: () => boolean) => {
  while (!done()) await new Promise((r) => requestAnimationFrame(r));
  return nextPaint();
};

window.__bench = {
  /** A store change that draws nothing new, to the next painted frame. */
  emptyChange: async () => {
    const start = performance.now();
    useInboxStore.getState().setLoading(!useInboxStore.getState().isLoading);
    return (await nextPaint()) - start;
  },
  fillInbox: async (count: number) => {
    useInboxStore.setState({ messages: [], selectedId: null, visibleCount: 50 });
    await nextPaint();
    const now = Date.now();
    const list = Array.from({ length: count }, (_, i) => item(i, now));
    const start = performance.now();
    useInboxStore.getState().setMessages(list);
    return (await until(() => document.querySelectorAll('[data-message-id]').length >= 50)) - start;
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
  openHtml: async (bytes: number) => {
    const block = '<p>Quarterly <b>numbers</b> and <a href="https://example.org">a link</a> in a paragraph of mail.</p>';
    const body = `<div>${block.repeat(Math.ceil(bytes / block.length))}</div>`;
    const now = Date.now();
    const message: InboxMessage = { ...item(1, now), id: `reg-gmail-html${now}`, raw: { ...(item(1, now).raw as object), body, contentType: 'text/html' } as InboxMessage['raw'] };
    // Only the opening is measured, not the merge into a large store.
    useInboxStore.setState({ messages: [message], selectedId: null });
    await nextPaint();
    const start = performance.now();
    useInboxStore.getState().selectMessage(message.id);
    const loaded = await new Promise<void>((resolve) => {
      const check = () => {
        const frame = document.querySelector<HTMLIFrameElement>('iframe[title="Email content"]');
        if (frame?.contentDocument?.readyState === 'complete' && frame.contentDocument.body?.childElementCount) resolve();
        else requestAnimationFrame(check);
      };
      check();
    });
    void loaded;
    return (await nextPaint()) - start;
  },
};

createRoot(document.getElementById('root')!).render(
  <QueryClientProvider client={new QueryClient()}>
    <MemoryRouter>
      <Harness />
    </MemoryRouter>
  </QueryClientProvider>,
);
