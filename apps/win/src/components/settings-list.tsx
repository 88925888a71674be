import type { ReactNode } from 'react';

/** The entries of a settings section (accounts, labels, templates...), one under the other. */
export function SettingsList({ label, children }: { label?: string; children: ReactNode }) {
  return (
    <ul aria-label={label} className="m-0 flex list-none flex-col gap-1 p-0">
      {children}
    </ul>
  );
}

/** The button at the right end of a settings row; `name` is its accessible name where the text alone is ambiguous. */
export type RowAction = { text: string; name?: string; disabled?: boolean; onClick(): void };

/** One entry of a settings list: what it is on the left, its one action at the right end. */
export function SettingsRow({ children, action }: { children: ReactNode; action?: RowAction }) {
  return (
    <li className="flex items-center gap-2">
      {children}
      {action && (
        <button type="button" className="ml-auto" aria-label={action.name} disabled={action.disabled} onClick={action.onClick}>
          {action.text}
        </button>
      )}
    </li>
  );
}
