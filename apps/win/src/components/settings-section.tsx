import type { ReactNode } from 'react';

/** The frame of one titled block of the settings page, whichever feature the block belongs to. */
export function SettingsSection({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section aria-label={title} className="flex flex-col gap-2 rounded border border-line p-4">
      <h2 className="m-0 text-lg font-semibold">{title}</h2>
      {children}
    </section>
  );
}
