import { useState } from 'react';
import { SettingsSection } from '../../../components/settings-section';
import { MIN_PASSPHRASE_LENGTH, usePassphraseStore } from '../stores/passphrase-store';
import { useSyncStatusStore } from '../stores/sync-status-store';
import { T } from '../texts';

/** Settings section: the passphrase that keys the server copies, and plain words on what the server can read. */
export function SyncPassphraseSection() {
  const passphrase = usePassphraseStore((s) => s.passphrase);
  const unreadable = useSyncStatusStore((s) => s.unreadable.length > 0);
  const [draft, setDraft] = useState('');
  const [note, setNote] = useState<{ text: string; error: boolean } | null>(null);
  const [confirming, setConfirming] = useState(false);
  const set = passphrase !== '';

  const save = () => {
    if (draft.length < MIN_PASSPHRASE_LENGTH) return setNote({ text: T.tooShort(MIN_PASSPHRASE_LENGTH), error: true });
    usePassphraseStore.getState().setPassphrase(draft);
    setDraft('');
    setNote({ text: T.saved, error: false });
  };
  const remove = () => {
    usePassphraseStore.getState().setPassphrase('');
    setNote({ text: T.removed, error: false });
  };

  return (
    <SettingsSection title={T.sectionTitle}>
      <p className="m-0 text-sm">{set ? T.withPassphrase : T.withoutPassphrase}</p>
      {unreadable && (
        <div role="alert" className="flex flex-col gap-2 rounded bg-amber-500/10 px-3 py-2 text-sm">
          <p className="m-0">{T.unreadable}</p>
          {confirming ? (
            <div className="flex flex-wrap items-center gap-2">
              <span>{T.replaceWarning}</span>
              <button type="button" onClick={() => (setConfirming(false), useSyncStatusStore.getState().replaceUnreadable())}>
                {T.replaceConfirm}
              </button>
              <button type="button" onClick={() => setConfirming(false)}>
                {T.cancel}
              </button>
            </div>
          ) : (
            <button type="button" className="w-fit" onClick={() => setConfirming(true)}>
              {T.replace}
            </button>
          )}
        </div>
      )}
      <form
        className="flex flex-wrap items-center gap-2"
        onSubmit={(e) => {
          e.preventDefault();
          save();
        }}
      >
        <label className="flex items-center gap-2">
          {T.label}
          <input type="password" autoComplete="new-password" value={draft} onChange={(e) => setDraft(e.target.value)} className="h-9 rounded-lg border border-line bg-transparent px-3 text-sm text-fg" />
        </label>
        <button type="submit">{set ? T.change : T.set}</button>
        {set && (
          <button type="button" onClick={remove}>
            {T.remove}
          </button>
        )}
      </form>
      {note && (
        <p role={note.error ? 'alert' : 'status'} className="m-0 text-sm">
          {note.text}
        </p>
      )}
    </SettingsSection>
  );
}
