// Mounts one view of the page with a message set by the test, for browser tests of what the full
// application cannot reach without a provider (mail bodies) and for the page bench.
import './harness.css';
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { createRoot } from 'react-dom/client';
import { MemoryRouter } from 'react-router';
import { MessageView } from '../../../src/features/message';
import { useInboxStore, type InboxMessage } from '../../../src/stores/inbox-store';

declare global {
  interface Window {
    __showMessage(message: InboxMessage): void;
  }
}

function Harness() {
  const message = useInboxStore((s) => s.messages.find((m) => m.id === s.selectedId) ?? null);
  const compose = useInboxStore((s) => s.replyContext);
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

createRoot(document.getElementById('root')!).render(
  <QueryClientProvider client={new QueryClient()}>
    <MemoryRouter>
      <Harness />
    </MemoryRouter>
  </QueryClientProvider>,
);
