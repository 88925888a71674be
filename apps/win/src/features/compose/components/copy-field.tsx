import { forwardRef } from 'react';
import { lastPart, replaceLastPart } from '../model/suggestions';
import { RecipientSuggestions, useRecipientSuggestions } from './recipient-suggestions';

type Props = { label: string; value: string; onChange(value: string): void };

/** A CC or BCC field: comma-separated addresses, with suggestions for the one being typed after the last comma. */
export const CopyField = forwardRef<HTMLInputElement, Props>(function CopyField({ label, value, onChange }, ref) {
  const list = useRecipientSuggestions(lastPart(value), (entry) => onChange(replaceLastPart(value, entry.email)));
  return (
    <div className="relative">
      <input
        ref={ref}
        aria-label={label}
        placeholder={label}
        className="w-full"
        {...list.comboboxProps}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={(e) => void list.onKey(e)}
        {...list.fieldProps}
      />
      {list.open && <RecipientSuggestions id={list.id} entries={list.entries} highlight={list.highlight} onPick={list.pick} />}
    </div>
  );
});
