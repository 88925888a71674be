import { useState } from 'react';
import { checkLinkUrl, LINK_START } from '../model/rich-text';
import { ComposePopup } from './compose-popup';

/** "Insert link": an address (starting as https://) and an optional text; Enter applies, Escape closes. */
export function LinkDialog({ onApply, onClose }: { onApply(url: string, text: string): void; onClose(): void }) {
  const [url, setUrl] = useState(LINK_START);
  const [text, setText] = useState('');
  const [error, setError] = useState<string | null>(null);
  const empty = url.trim() === '' || url.trim() === LINK_START;

  const apply = () => {
    if (empty) return;
    const checked = checkLinkUrl(url);
    if (!checked.ok) return setError(checked.error);
    onApply(checked.url, text);
  };

  return (
    <ComposePopup label="Insert link" className="w-[300px] p-3 text-sm" onClose={onClose} onEnter={apply}>
      <label className="flex flex-col gap-1">
        URL
        <input
          autoFocus
          aria-label="URL"
          className="rounded border border-line bg-transparent px-2 py-1"
          value={url}
          onChange={(e) => {
            setUrl(e.target.value);
            setError(null);
          }}
        />
      </label>
      <label className="flex flex-col gap-1">
        Display text (optional)
        <input aria-label="Display text" className="rounded border border-line bg-transparent px-2 py-1" value={text} onChange={(e) => setText(e.target.value)} />
      </label>
      {error && (
        <p role="alert" className="m-0 text-red-600">
          {error}
        </p>
      )}
      <div className="flex justify-end gap-2">
        <button type="button" onClick={onClose}>
          Cancel
        </button>
        <button type="button" disabled={empty} onClick={apply}>
          Apply
        </button>
      </div>
    </ComposePopup>
  );
}
