import { useRef, type ReactNode } from 'react';
import { usePressOutside } from './use-press-outside';

type Props = {
  label: string;
  /** Width, padding and text size of this popup. */
  className: string;
  onClose(): void;
  /** Enter inside the popup; with `enterInFieldsOnly`, only from a text field (its buttons and lists keep their own Enter). */
  onEnter?(): void;
  enterInFieldsOnly?: boolean;
  children: ReactNode;
};

/** A small dialog above the compose window's bottom bar; Escape or a press outside closes it. */
export function ComposePopup({ label, className, onClose, onEnter, enterInFieldsOnly = false, children }: Props) {
  const root = useRef<HTMLDivElement>(null);
  usePressOutside(root, onClose);
  return (
    <div
      ref={root}
      role="dialog"
      aria-label={label}
      className={`absolute bottom-14 left-2 z-30 flex flex-col gap-2 rounded border border-line bg-surface shadow-lg ${className}`}
      onKeyDown={(e) => {
        if (e.key === 'Escape') {
          e.preventDefault();
          e.stopPropagation();
          onClose();
        } else if (e.key === 'Enter' && onEnter && (!enterInFieldsOnly || e.target instanceof HTMLInputElement)) {
          e.preventDefault();
          onEnter();
        }
      }}
    >
      {children}
    </div>
  );
}
