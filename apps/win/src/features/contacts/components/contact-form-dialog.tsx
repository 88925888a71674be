import { useRef, useState } from 'react';
import { Dialog } from '../../../components/dialog';
import { contactFromForm, isAddress, MAX_FORM_ADDRESSES, prefillName } from '../model/contact-form';
import type { Contact } from '../stores/contacts-store';
import { T } from '../texts';

export type FormTarget = { mode: 'add'; prefill?: Contact } | { mode: 'edit'; contact: Contact };
const field = 'h-9 w-full rounded-lg border border-line bg-transparent px-3 text-sm text-fg outline-none focus:border-emerald-500';

/** Add or edit a contact: a name and one to five addresses. */
export function ContactFormDialog({ target, onClose, onSave }: { target: FormTarget; onClose(): void; onSave(contact: Contact): void }) {
  const start = target.mode === 'edit' ? target.contact : target.prefill;
  const [name, setName] = useState(prefillName(start?.name ?? ''));
  const [emails, setEmails] = useState<string[]>(start ? start.channels.map((c) => c.email) : ['']);
  const [touched, setTouched] = useState<ReadonlySet<number>>(new Set());
  const inputs = useRef<Array<HTMLInputElement | null>>([]);
  const contact = contactFromForm(name, emails, target.mode === 'edit' ? target.contact : undefined);

  const addField = () => {
    setEmails((e) => [...e, '']);
    setTimeout(() => inputs.current[emails.length]?.focus(), 0);
  };
  return (
    <Dialog open onOpenChange={(open) => !open && onClose()} title={target.mode === 'edit' ? T.editTitle : T.add}>
      <form
        className="flex flex-col gap-3"
        onSubmit={(e) => {
          e.preventDefault();
          if (contact) onSave(contact);
        }}
      >
        <label className="flex flex-col gap-1 text-sm">
          {T.name}
          <input className={field} placeholder={T.namePlaceholder} value={name} onChange={(e) => setName(e.target.value)} />
        </label>
        <fieldset className="m-0 flex flex-col gap-2 border-0 p-0 text-sm">
          <legend className="mb-1 p-0">{T.emails}</legend>
          {emails.map((email, i) => {
            const bad = touched.has(i) && email.trim() !== '' && !isAddress(email);
            return (
              <div key={i} className="flex gap-2">
                <input
                  ref={(el) => {
                    inputs.current[i] = el;
                  }}
                  type="email"
                  aria-label={`Email address ${i + 1}`}
                  aria-invalid={bad}
                  placeholder="name@example.com"
                  className={`${field} ${bad ? 'border-red-500' : ''}`}
                  value={email}
                  onChange={(e) => setEmails((list) => list.map((x, j) => (j === i ? e.target.value : x)))}
                  onBlur={() => setTouched((s) => new Set(s).add(i))}
                />
                {emails.length > 1 && (
                  <button type="button" aria-label={`Remove email address ${i + 1}`} className="rounded-lg border border-line bg-transparent px-2 text-fg" onClick={() => setEmails((list) => list.filter((_, j) => j !== i))}>
                    ×
                  </button>
                )}
              </div>
            );
          })}
          {emails.length < MAX_FORM_ADDRESSES && (
            <button type="button" className="self-start border-0 bg-transparent p-0 text-sm text-emerald-600" onClick={addField}>
              {T.addEmail}
            </button>
          )}
        </fieldset>
        <div className="flex justify-end gap-2">
          <button type="button" className="rounded-full border border-line bg-transparent px-4 py-1.5 text-sm text-fg" onClick={onClose}>
            {T.cancel}
          </button>
          <button type="submit" disabled={!contact} className="rounded-full border-0 bg-emerald-600 px-4 py-1.5 text-sm font-medium text-white disabled:opacity-50">
            {T.save}
          </button>
        </div>
      </form>
    </Dialog>
  );
}
