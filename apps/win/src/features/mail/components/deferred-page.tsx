import { useState, type KeyboardEvent } from 'react';
import { config } from '../../../lib/config';
import { defaultMailDeps } from '../deps';
import { heldShares } from '../held';
import { cancelHeld, resendWrapper } from '../send/held-delivery';
import { useDeferredStore, type DeferredItem, type DeferredStatus } from '../stores/deferred-store';

const STATUS: Record<DeferredStatus, { label: string; description: string; bar: string }> = {
  pending: { label: 'Pending', description: 'Held until recipient joins Dorv', bar: 'bg-amber-400' },
  delivered: { label: 'Delivered', description: 'Shares released and message delivered', bar: 'bg-emerald-500' },
  cancelled: { label: 'Cancelled', description: 'Delivery was cancelled by sender', bar: 'bg-gray-400' },
};

const STEPS = ['Sent', 'Wrapper delivered', 'Recipient joins', 'Shares released'];

const sentAt = (t: number) => new Date(t).toLocaleString('en-US', { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' });

const siteDomain = () => {
  try {
    return new URL(config.siteUrl).host;
  } catch {
    return config.siteUrl;
  }
};

/** The card the recipient sees in the mail that goes with the first share. */
function WrapperPreview({ recipient }: { recipient: string }) {
  const domain = siteDomain();
  return (
    <div aria-label="Wrapper email preview" className="mt-3 overflow-hidden rounded-xl border border-line">
      <div className="bg-slate-900 px-5 py-4 text-white">
        <p className="m-0 text-sm lowercase tracking-wide">dorv</p>
        <p className="m-0 mt-2 text-lg">You have a private message.</p>
        <p className="m-0 text-xs opacity-75">Protected by Dorv — only you can read it</p>
      </div>
      <div className="px-5 py-4 text-sm">
        <p className="mt-0">
          <strong>{recipient}</strong> has a privileged communication via Dorv.
        </p>
        <span className="inline-block rounded-md bg-blue-600 px-3 py-1 text-white">Read Your Message</span>
        <div className="mt-4 rounded-lg bg-shell p-3">
          <p className="m-0 font-medium">How it works</p>
          <ol className="m-0 list-none p-0 text-muted">
            <li>1. Click the button above to open {domain}</li>
            <li>2. Connect the email you're reading this on</li>
            <li>3. Add one more email address</li>
            <li>4. Your message unlocks automatically</li>
          </ol>
        </div>
        <p className="mb-0 mt-4 text-xs text-muted">Sent via Dorv · {domain}</p>
      </div>
    </div>
  );
}

function Detail({ item }: { item: DeferredItem }) {
  const [preview, setPreview] = useState(false);
  const [notice, setNotice] = useState('');
  const status = STATUS[item.status];
  const resend = async () => {
    const done = await resendWrapper(item.id, heldShares, defaultMailDeps());
    setNotice(done.ok ? 'Wrapper email sent again' : `Could not resend: ${done.error.message}`);
  };
  const cancel = () => {
    if (!cancelHeld(item.id, heldShares).ok) useDeferredStore.getState().updateDeferred(item.id, 'cancelled');
  };
  return (
    <section aria-label="Delivery details" className="rounded-xl border border-line bg-surface p-5">
      <p className="m-0 text-sm font-medium">{status.label}</p>
      <p className="m-0 text-sm text-muted">{status.description}</p>
      <dl className="mt-4 grid grid-cols-[auto_1fr] gap-x-4 gap-y-1 text-sm">
        <dt className="text-muted">Recipient</dt>
        <dd className="m-0">{item.recipientEmail}</dd>
        <dt className="text-muted">Subject</dt>
        <dd className="m-0">{item.subject}</dd>
        <dt className="text-muted">Sent</dt>
        <dd className="m-0">{sentAt(item.createdAt)}</dd>
      </dl>
      {item.status === 'pending' && (
        <>
          <ol aria-label="Delivery progress" className="mt-4 flex list-none gap-3 p-0 text-xs">
            {STEPS.map((step, i) => (
              <li key={step} aria-current={i === 1 ? 'step' : undefined} className={i < 2 ? 'font-medium text-emerald-600' : 'text-muted'}>
                {i < 2 ? '✓ ' : ''}
                {step}
              </li>
            ))}
          </ol>
          <div className="mt-4 flex gap-2">
            <button type="button" onClick={() => void resend()}>
              Resend wrapper email
            </button>
            <button type="button" className="border-red-600 text-red-600" onClick={cancel}>
              Cancel and delete shares
            </button>
          </div>
          {notice && (
            <p role="status" className="text-sm text-muted">
              {notice}
            </p>
          )}
        </>
      )}
      <button type="button" className="mt-4" aria-expanded={preview} onClick={() => setPreview((p) => !p)}>
        {preview ? 'Hide wrapper email recipient sees' : 'Preview wrapper email recipient sees'}
      </button>
      {preview && <WrapperPreview recipient={item.recipientEmail} />}
    </section>
  );
}

/** "Deferred Delivery": messages held until their recipients join, with what can be done about each. */
export function DeferredPage() {
  const items = useDeferredStore((s) => s.items);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const selected = items.find((i) => i.id === selectedId) ?? items[0];
  const count = (status: DeferredStatus) => items.filter((i) => i.status === status).length;
  const onKey = (e: KeyboardEvent, id: string) => {
    if (e.key === 'Enter') setSelectedId(id);
  };
  return (
    <div className="mx-auto max-w-5xl">
      <p className="m-0 text-xs uppercase tracking-wide text-muted">Deferred Delivery</p>
      <h1 className="mt-1 text-2xl font-medium">Pending messages</h1>
      <p className="text-sm text-muted">Messages held until recipients join Dorv. Shares release automatically when they sign up.</p>
      <div className="my-4 flex gap-6 text-sm">
        <p className="m-0">
          <span className="text-xl font-medium">{count('pending')}</span> Pending
        </p>
        <p className="m-0">
          <span className="text-xl font-medium">{count('delivered')}</span> Delivered
        </p>
      </div>
      {items.length === 0 || !selected ? (
        <p className="text-muted">No deferred deliveries. Messages to non-Dorv recipients will appear here.</p>
      ) : (
        <div className="grid grid-cols-[minmax(0,1fr)_minmax(0,1.4fr)] gap-4">
          <ul role="listbox" aria-label="Deferred deliveries" className="m-0 flex list-none flex-col gap-2 p-0">
            {items.map((item) => (
              <li
                key={item.id}
                tabIndex={0}
                aria-selected={item.id === selected.id}
                role="option"
                onClick={() => setSelectedId(item.id)}
                onKeyDown={(e) => onKey(e, item.id)}
                className="flex cursor-pointer gap-3 rounded-xl border border-line bg-surface p-3"
              >
                <span aria-hidden className={`w-1 rounded-full ${STATUS[item.status].bar}`} />
                <span className="min-w-0">
                  <span className="block truncate font-medium">{item.recipientEmail}</span>
                  <span className="block text-xs text-muted">{STATUS[item.status].label}</span>
                  <span className="block truncate text-sm">{item.subject}</span>
                </span>
              </li>
            ))}
          </ul>
          <Detail item={selected} />
        </div>
      )}
    </div>
  );
}
