import * as RadixDialog from '@radix-ui/react-dialog';
import { useRef, type ReactNode } from 'react';

type DialogProps = {
  open: boolean;
  onOpenChange(open: boolean): void;
  title: string;
  children: ReactNode;
  /** Wider dialogs for tables; the default suits a short question. */
  size?: 'sm' | 'md';
};

/**
 * The modal layer every view uses: a title and a "Close dialog" button; Escape or a click on the backdrop
 * closes it; Tab and Shift+Tab stay inside; the first focusable element gets the focus on opening and the
 * element focused before gets it back on closing.
 */
export function Dialog({ open, onOpenChange, title, children, size = 'md' }: DialogProps) {
  // Opened by a key rather than a trigger button: remember what had the focus, to give it back.
  const before = useRef<HTMLElement | null>(null);
  const wasOpen = useRef(false);
  if (open && !wasOpen.current) before.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  wasOpen.current = open;
  return (
    <RadixDialog.Root open={open} onOpenChange={onOpenChange}>
      <RadixDialog.Portal>
        <RadixDialog.Overlay className="fixed inset-0 z-40 bg-black/40 backdrop-blur-[1px] data-[state=open]:animate-[fade-in_120ms_ease-out]" />
        <RadixDialog.Content
          aria-describedby={undefined}
          onCloseAutoFocus={(e) => {
            const target = before.current;
            if (target?.isConnected) {
              e.preventDefault();
              target.focus();
            }
          }}
          className={`fixed left-1/2 top-1/2 z-50 max-h-[85vh] w-[calc(100vw-2rem)] -translate-x-1/2 -translate-y-1/2 overflow-auto rounded-2xl border border-line bg-surface p-6 text-fg shadow-2xl ${size === 'sm' ? 'max-w-sm' : 'max-w-lg'}`}
        >
          <div className="mb-4 flex items-center justify-between gap-4">
            <RadixDialog.Title className="m-0 text-lg font-semibold">{title}</RadixDialog.Title>
            <RadixDialog.Close
              aria-label="Close dialog"
              className="grid h-8 w-8 place-items-center rounded-full border-0 bg-transparent p-0 text-xl leading-none text-muted hover:bg-black/5 dark:hover:bg-white/10"
            >
              ×
            </RadixDialog.Close>
          </div>
          {children}
        </RadixDialog.Content>
      </RadixDialog.Portal>
    </RadixDialog.Root>
  );
}
