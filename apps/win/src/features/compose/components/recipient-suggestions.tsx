import { useEffect, useId, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { useContactsStore } from '../../contacts';
import { avatarColour, recipientSuggestions, type SuggestionEntry } from '../model/suggestions';
import { useSuggestedAddresses } from './use-suggested-addresses';

const CLOSE_AFTER_BLUR_MS = 150;
const dotColour = (channels: number) => (channels >= 3 ? '#10B981' : channels === 2 ? '#3B82F6' : '#9CA3AF');

/**
 * The suggestion list of one recipient field: open while the field has focus and text, closed by Escape or
 * shortly after the field loses focus (so a click on an entry still lands).
 */
export function useRecipientSuggestions(text: string, choose: (entry: SuggestionEntry) => void) {
  const contacts = useContactsStore((s) => s.contacts);
  const suggested = useSuggestedAddresses();
  const entries = useMemo(() => recipientSuggestions(text, contacts, suggested), [text, contacts, suggested]);
  const [focused, setFocused] = useState(false);
  const [dismissed, setDismissed] = useState(false);
  const [highlight, setHighlight] = useState(-1);
  const blurTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (blurTimer.current) clearTimeout(blurTimer.current);
  }, []);
  useEffect(() => {
    setHighlight(-1);
    setDismissed(false);
  }, [text]);
  const open = focused && !dismissed && entries.length > 0;
  const id = useId();

  const pick = (entry: SuggestionEntry) => {
    choose(entry);
    setHighlight(-1);
  };

  return {
    /** The list's element id: `RecipientSuggestions` takes it, and its entries are `${id}-${index}`. */
    id,
    open,
    entries,
    highlight,
    pick,
    /** What makes the field a combobox that owns the list and names its highlighted entry. */
    comboboxProps: {
      role: 'combobox',
      'aria-expanded': open,
      'aria-controls': id,
      'aria-autocomplete': 'list',
      'aria-activedescendant': open && highlight >= 0 ? `${id}-${highlight}` : undefined,
    } as const,
    fieldProps: {
      onFocus: () => {
        if (blurTimer.current) clearTimeout(blurTimer.current);
        setFocused(true);
      },
      onBlur: () => {
        blurTimer.current = setTimeout(() => setFocused(false), CLOSE_AFTER_BLUR_MS);
      },
    },
    /** Handles the list's keys; true when the key was used and the field should do nothing more with it. */
    onKey(e: KeyboardEvent<HTMLInputElement>): boolean {
      if (!open) return false;
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        const step = e.key === 'ArrowDown' ? 1 : -1;
        setHighlight((h) => (h < 0 && step < 0 ? entries.length - 1 : (h + step + entries.length) % entries.length));
        return true;
      }
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        setDismissed(true);
        return true;
      }
      if ((e.key === 'Enter' || e.key === 'Tab' || e.key === ',') && highlight >= 0 && entries[highlight]) {
        e.preventDefault();
        pick(entries[highlight]);
        return true;
      }
      return false;
    },
  };
}

/** The list itself, under the field; entries keep the field's focus when pressed. */
export function RecipientSuggestions({ id, entries, highlight, onPick }: { id: string; entries: readonly SuggestionEntry[]; highlight: number; onPick(entry: SuggestionEntry): void }) {
  const contacts = entries.filter((e) => e.kind === 'contact');
  const others = entries.filter((e) => e.kind === 'suggested');
  const row = (entry: SuggestionEntry) => {
    const index = entries.indexOf(entry);
    return (
      <li
        key={`${entry.kind}-${entry.email}`}
        id={`${id}-${index}`}
        role="option"
        aria-selected={index === highlight}
        className={`flex cursor-pointer items-center gap-2 px-2 py-1 text-sm ${index === highlight ? 'bg-line' : ''}`}
        onMouseDown={(e) => e.preventDefault()}
        onClick={() => onPick(entry)}
      >
        {entry.kind === 'contact' ? (
          <span aria-hidden="true" className="size-2 shrink-0 rounded-full" style={{ background: dotColour(entry.channels) }} />
        ) : (
          <span aria-hidden="true" className="flex size-5 shrink-0 items-center justify-center rounded-full text-xs text-white" style={{ background: avatarColour(entry.email) }}>
            {(entry.name || entry.email).charAt(0).toUpperCase()}
          </span>
        )}
        <span className="truncate">{entry.name}</span>
        <span className="truncate text-xs text-muted">{entry.email}</span>
        {entry.kind === 'contact' && entry.channels > 1 && <span className="ml-auto text-xs text-muted">{entry.channels}</span>}
        {entry.kind === 'suggested' && (
          <span className="ml-auto text-xs text-muted" title={`${entry.frequency} email(s)`}>
            {entry.frequency}
          </span>
        )}
      </li>
    );
  };
  return (
    <ul id={id} role="listbox" aria-label="Contact suggestions" className="absolute left-0 right-0 top-full z-20 m-0 max-h-64 list-none overflow-auto rounded border border-line bg-surface p-0 shadow">
      {contacts.map(row)}
      {others.length > 0 && (
        <li role="presentation" className="px-2 pt-1 text-xs font-semibold text-muted">
          Suggested
        </li>
      )}
      {others.map(row)}
    </ul>
  );
}
