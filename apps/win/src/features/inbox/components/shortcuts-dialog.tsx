import { Dialog } from '../../../components/dialog';
import { SHORTCUT_GROUPS } from '../texts';

/** "Keyboard Shortcuts", opened with "?". */
export function ShortcutsDialog({ open, onOpenChange }: { open: boolean; onOpenChange(open: boolean): void }) {
  return (
    <Dialog open={open} onOpenChange={onOpenChange} title="Keyboard Shortcuts">
      <div className="grid gap-5 sm:grid-cols-2">
        {SHORTCUT_GROUPS.map((group) => (
          <section key={group.title}>
            <h3 className="m-0 mb-2 text-xs font-semibold uppercase tracking-wider text-muted">{group.title}</h3>
            <dl className="m-0 grid grid-cols-[auto_1fr] items-center gap-x-3 gap-y-1.5 text-sm">
              {group.keys.map(([key, description]) => (
                <div key={key} className="contents">
                  <dt>
                    <kbd className="inline-block min-w-7 rounded-md border border-line bg-shell px-1.5 py-0.5 text-center font-mono text-xs">{key}</kbd>
                  </dt>
                  <dd className="m-0">{description}</dd>
                </div>
              ))}
            </dl>
          </section>
        ))}
      </div>
    </Dialog>
  );
}
