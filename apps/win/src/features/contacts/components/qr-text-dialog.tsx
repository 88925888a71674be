import { useState } from 'react';
import { Dialog } from '../../../components/dialog';
import { parseContactQrText } from '../model/qr-text';
import type { Contact } from '../stores/contacts-store';
import { T } from '../texts';

/** Adds a contact from the text of its QR code, read strictly. */
export function QrTextDialog({ onClose, onAdd }: { onClose(): void; onAdd(contact: Contact): void }) {
  const [text, setText] = useState('');
  const [error, setError] = useState<string | null>(null);
  const add = () => {
    const parsed = parseContactQrText(text.trim());
    if (parsed.ok) onAdd(parsed.value);
    else setError(parsed.error.message);
  };
  return (
    <Dialog open onOpenChange={(open) => !open && onClose()} title={T.addByQr}>
      <div className="flex flex-col gap-3">
        <label className="flex flex-col gap-1 text-sm">
          {T.qrTextHint}
          <textarea aria-label={T.qrTextLabel} rows={4} value={text} onChange={(e) => setText(e.target.value)} className="rounded-lg border border-line bg-transparent p-2 font-mono text-xs text-fg" />
        </label>
        {error && (
          <p role="alert" className="m-0 text-sm text-red-600">
            {error}
          </p>
        )}
        <div className="flex justify-end gap-2">
          <button type="button" className="rounded-full border border-line bg-transparent px-4 py-1.5 text-sm text-fg" onClick={onClose}>
            {T.cancel}
          </button>
          <button type="button" disabled={text.trim() === ''} onClick={add} className="rounded-full border-0 bg-emerald-600 px-4 py-1.5 text-sm font-medium text-white disabled:opacity-50">
            {T.qrAdd}
          </button>
        </div>
      </div>
    </Dialog>
  );
}
