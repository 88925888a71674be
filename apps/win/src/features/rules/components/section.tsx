import type { ReactNode } from 'react';

/** The frame every settings section has (same look as the settings page's own sections). */
export function SettingsSection({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section aria-label={title} className="flex flex-col gap-2 rounded border border-line p-4">
      <h2 className="m-0 text-lg font-semibold">{title}</h2>
      {children}
    </section>
  );
}

/** The look of a text field in these sections. */
export const fieldClass = 'rounded-lg border border-line bg-transparent px-3 py-1.5 text-sm text-fg';
