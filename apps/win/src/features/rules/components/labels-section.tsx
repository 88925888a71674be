import { useState } from 'react';
import { Dialog } from '../../../components/dialog';
import { SettingsList, SettingsRow } from '../../../components/settings-list';
import { useInboxStore } from '../../../stores/inbox-store';
import { useLabelsStore, type Label } from '../../../stores/labels-store';
import { SettingsSection } from '../../../components/settings-section';
import { fieldClass } from './section';

/** Removes a label and takes it off every message (by its Gmail id when it has one, else by its own id). */
export function deleteLabel(label: Label): void {
  useInboxStore.getState().removeLabelFromAllMessages(label.gmailId ?? label.id);
  useLabelsStore.getState().removeLabel(label.id);
}

function LabelName({ label }: { label: Label }) {
  const [editing, setEditing] = useState<string | null>(null);
  if (editing === null)
    return (
      <button type="button" className="border-0 bg-transparent p-0 text-left text-fg" title="Rename" onClick={() => setEditing(label.name)}>
        {label.name}
      </button>
    );
  const commit = () => {
    const name = editing.trim();
    if (name !== '' && name !== label.name) useLabelsStore.getState().updateLabel(label.id, { name });
    setEditing(null);
  };
  return (
    <input
      className={fieldClass}
      aria-label={`New name for ${label.name}`}
      autoFocus
      value={editing}
      onChange={(e) => setEditing(e.target.value)}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === 'Enter') commit();
        if (e.key === 'Escape') setEditing(null);
      }}
    />
  );
}

/**
 * Settings "Labels": rename by clicking the name, delete, add with a colour. Deleting a label that is linked to
 * Gmail also deletes it there, so that asks first.
 */
export function LabelsSection() {
  const labels = useLabelsStore((s) => s.labels);
  const [name, setName] = useState('');
  const [color, setColor] = useState('#3B82F6');
  const [asking, setAsking] = useState<Label | null>(null);
  const add = () => {
    if (name.trim() === '') return;
    useLabelsStore.getState().addLabel(name.trim(), color);
    setName('');
    setColor('#3B82F6');
  };
  return (
    <SettingsSection title="Labels">
      {labels.length > 0 && (
        <SettingsList label="Your labels">
          {labels.map((l) => (
            <SettingsRow key={l.id} action={{ text: 'Delete', name: `Delete label ${l.name}`, onClick: () => (l.gmailId ? setAsking(l) : deleteLabel(l)) }}>
              <span aria-hidden="true" className="size-2.5 rounded-full" style={{ background: l.color }} />
              <LabelName label={l} />
            </SettingsRow>
          ))}
        </SettingsList>
      )}
      <div className="flex flex-wrap items-center gap-2">
        <input className={fieldClass} aria-label="Label name" placeholder="Label name" value={name} onChange={(e) => setName(e.target.value)} onKeyDown={(e) => e.key === 'Enter' && add()} />
        <input type="color" aria-label="Label colour" value={color} onChange={(e) => setColor(e.target.value)} />
        <button type="button" disabled={name.trim() === ''} onClick={add}>
          Add Label
        </button>
      </div>
      <Dialog open={asking !== null} onOpenChange={(open) => !open && setAsking(null)} title="Delete label" size="sm">
        <p className="mt-0 text-sm">{`"${asking?.name ?? ''}" is also a label in your Gmail account. Deleting it here deletes it in Gmail too and removes it from every message.`}</p>
        <div className="flex justify-end gap-2">
          <button type="button" onClick={() => setAsking(null)}>
            Cancel
          </button>
          <button
            type="button"
            className="text-red-600"
            onClick={() => {
              if (asking) deleteLabel(asking);
              setAsking(null);
            }}
          >
            Delete label
          </button>
        </div>
      </Dialog>
    </SettingsSection>
  );
}
