import QRCode from 'qrcode';
import { useEffect, useState } from 'react';
import { Dialog } from '../../../components/dialog';
import { contactQrText } from '../model/qr-text';
import type { Contact } from '../stores/contacts-store';
import { T } from '../texts';

/** The contact's name and addresses as a QR code, and as the text it carries. */
export function ShareQrDialog({ contact, onClose }: { contact: Contact; onClose(): void }) {
  const [image, setImage] = useState<string | null>(null);
  const text = contactQrText(contact);
  useEffect(() => {
    let active = true;
    QRCode.toDataURL(text, { width: 256, margin: 2 }).then(
      (url) => active && setImage(url),
      () => undefined,
    );
    return () => {
      active = false;
    };
  }, [text]);
  return (
    <Dialog open onOpenChange={(open) => !open && onClose()} title={T.shareTitle(contact.name)} size="sm">
      <div className="flex flex-col items-center gap-3">
        {image ? <img src={image} width={256} height={256} alt={`QR code for ${contact.name}`} /> : <p className="m-0 text-sm text-muted">{T.generating}</p>}
        <p className="m-0 text-center text-sm">{T.scanHint(contact.name)}</p>
        <textarea readOnly aria-label={T.qrTextLabel} value={text} rows={3} className="w-full resize-none rounded-lg border border-line bg-transparent p-2 font-mono text-xs text-fg" />
      </div>
    </Dialog>
  );
}
