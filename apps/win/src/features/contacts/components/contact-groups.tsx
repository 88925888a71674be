import { useState } from 'react';
import { useContactsStore } from '../stores/contacts-store';
import { useGroupsStore } from '../stores/groups-store';
import { T } from '../texts';

const pill = 'rounded-full border border-line bg-transparent px-3 py-1 text-sm text-fg hover:bg-black/5 disabled:opacity-50 dark:hover:bg-white/10';

/** Contact groups: named sets of contacts, made and filled on this page. */
export function ContactGroups() {
  const groups = useGroupsStore((s) => s.groups);
  const contacts = useContactsStore((s) => s.contacts);
  const [creating, setCreating] = useState(false);
  const [name, setName] = useState('');
  const names = [...new Set(contacts.map((c) => c.name))];

  return (
    <section aria-label={T.groupsTitle} className="flex flex-col gap-2">
      <div className="flex items-center gap-2">
        <h2 className="m-0 flex-1 text-lg font-semibold">{T.groupsTitle}</h2>
        <button type="button" className={pill} onClick={() => setCreating((v) => !v)}>
          {creating ? T.cancel : T.createGroup}
        </button>
      </div>
      {creating && (
        <form
          className="flex gap-2"
          onSubmit={(e) => {
            e.preventDefault();
            if (name.trim() === '') return;
            useGroupsStore.getState().addGroup(name.trim());
            setName('');
            setCreating(false);
          }}
        >
          <input aria-label={T.groupName} placeholder={T.groupName} value={name} onChange={(e) => setName(e.target.value)} className="h-9 flex-1 rounded-lg border border-line bg-transparent px-3 text-sm text-fg" />
          <button type="submit" className={pill} disabled={name.trim() === ''}>
            {T.save}
          </button>
        </form>
      )}
      {groups.length === 0 ? (
        <p className="m-0 text-sm text-muted">{T.noGroups}</p>
      ) : (
        <ul className="m-0 flex list-none flex-col gap-2 p-0">
          {groups.map((g) => {
            const addable = names.filter((n) => !g.memberNames.includes(n));
            return (
              <li key={g.id} aria-label={g.name} className="flex flex-col gap-2 rounded-xl border border-line p-3">
                <div className="flex items-center gap-2">
                  <span className="flex-1 font-medium">{g.name}</span>
                  <button type="button" className={pill} onClick={() => useGroupsStore.getState().removeGroup(g.id)}>
                    {T.delete}
                  </button>
                </div>
                <div className="flex flex-wrap gap-1.5">
                  {g.memberNames.map((member) => (
                    <span key={member} className="inline-flex items-center gap-1 rounded-full bg-black/5 px-2 py-0.5 text-xs dark:bg-white/10">
                      {member}
                      <button type="button" aria-label={T.removeFromGroup(member)} className="border-0 bg-transparent p-0 text-xs text-muted" onClick={() => useGroupsStore.getState().removeMember(g.id, member)}>
                        ×
                      </button>
                    </span>
                  ))}
                </div>
                {addable.length > 0 && (
                  <select aria-label={T.addToGroup} value="" onChange={(e) => e.target.value && useGroupsStore.getState().addMember(g.id, e.target.value)} className="h-8 w-fit rounded-lg border border-line bg-transparent px-2 text-sm text-fg">
                    <option value="">{T.addToGroup}</option>
                    {addable.map((n) => (
                      <option key={n} value={n}>
                        {n}
                      </option>
                    ))}
                  </select>
                )}
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
