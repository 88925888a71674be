import * as Menu from '@radix-ui/react-dropdown-menu';
import type { ReactNode } from 'react';

export const toolButton =
  'inline-flex h-9 min-w-9 items-center justify-center gap-1.5 rounded-full border-0 bg-transparent px-2.5 text-sm text-fg hover:bg-black/5 disabled:opacity-40 dark:hover:bg-white/10';

/** A toolbar button that opens a small menu. */
export function ToolMenu({ label, icon, children }: { label: string; icon: ReactNode; children: ReactNode }) {
  return (
    <Menu.Root>
      <Menu.Trigger aria-label={label} title={label} className={toolButton}>
        {icon}
      </Menu.Trigger>
      <Menu.Portal>
        <Menu.Content
          align="end"
          sideOffset={6}
          className="z-50 min-w-52 rounded-xl border border-line bg-surface p-1.5 text-sm text-fg shadow-xl"
        >
          {children}
        </Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
}

export function MenuItem({ children, onSelect, hint }: { children: ReactNode; onSelect(): void; hint?: string }) {
  return (
    <Menu.Item
      onSelect={onSelect}
      className="flex cursor-pointer items-center gap-2 rounded-lg px-3 py-2 outline-none data-[highlighted]:bg-nav-active"
    >
      <span className="flex-1">{children}</span>
      {hint && <span className="font-mono text-xs text-muted">{hint}</span>}
    </Menu.Item>
  );
}

export const MenuNote = ({ children }: { children: ReactNode }) => <div className="px-3 py-2 text-muted">{children}</div>;
