import { useRef, useState, type MouseEvent } from 'react';
import { Icon } from '../../../components/icons';
import { usePressOutside } from './use-press-outside';

export type Popup = 'emoji' | 'link' | 'lumo' | 'schedule' | null;

type Props = {
  html: boolean;
  canSend: boolean;
  sending: boolean;
  aiEnabled: boolean;
  signature: 'none' | 'absent' | 'present';
  popup: Popup;
  onPopup(popup: Popup): void;
  onSend(): void;
  onFormatting(): void;
  onAttach(files: File[]): void;
  onImages(files: File[]): void;
  onDiscard(): void;
  onSwitchMode(): void;
  onPrint(): void;
  onToggleSignature(): void;
  templates: ReadonlyArray<{ id: string; name: string }>;
  onTemplate(id: string): void;
};

// A button that opens a popup keeps its press to itself, so the popup's own "press outside" does not reopen it.
const keepPress = (e: MouseEvent) => e.stopPropagation();

/** The compose window's bottom bar: send, formatting, attachments, link, emoji, image, AI, schedule, discard, more. */
export function BottomBar(p: Props) {
  const [more, setMore] = useState(false);
  const [picking, setPicking] = useState(false);
  const menu = useRef<HTMLDivElement>(null);
  usePressOutside(menu, () => {
    setMore(false);
    setPicking(false);
  });
  const toggle = (which: Exclude<Popup, null>) => p.onPopup(p.popup === which ? null : which);
  const item = (label: string, run: () => void) => (
    <button
      type="button"
      role="menuitem"
      className="block w-full px-3 py-1 text-left hover:bg-line"
      onClick={() => {
        setMore(false);
        setPicking(false);
        run();
      }}
    >
      {label}
    </button>
  );

  return (
    <footer className="flex flex-wrap items-center gap-2 border-t border-line px-3 py-2">
      <button type="button" className="rounded bg-[#059669] px-4 py-1 text-white hover:bg-[#047857] disabled:opacity-50" disabled={!p.canSend || p.sending} onClick={p.onSend}>
        {p.sending ? 'Sending...' : 'Send'}
      </button>
      <button type="button" aria-label="Schedule send" title="Schedule send" aria-expanded={p.popup === 'schedule'} onMouseDown={keepPress} onClick={() => toggle('schedule')} disabled={!p.canSend}>
        <Icon name="clock" />
      </button>
      <button type="button" aria-label="Formatting options" title="Formatting options" onClick={p.onFormatting}>
        Aa
      </button>
      <label className="cursor-pointer" title="Attach files">
        <Icon name="paperclip" />
        <input
          type="file"
          multiple
          className="hidden"
          aria-label="Attach files"
          onChange={(e) => {
            p.onAttach(Array.from(e.target.files ?? []));
            e.target.value = '';
          }}
        />
      </label>
      <button type="button" aria-label="Insert link" title="Insert link" aria-expanded={p.popup === 'link'} onMouseDown={keepPress} onClick={() => toggle('link')}>
        <Icon name="link" />
      </button>
      <button type="button" aria-label="Insert emoji" title="Insert emoji" aria-expanded={p.popup === 'emoji'} onMouseDown={keepPress} onClick={() => toggle('emoji')}>
        <Icon name="smile" />
      </button>
      <label className="cursor-pointer" title="Insert image">
        <Icon name="image" />
        <input
          type="file"
          multiple
          accept="image/*"
          className="hidden"
          aria-label="Insert image"
          onChange={(e) => {
            p.onImages(Array.from(e.target.files ?? []));
            e.target.value = '';
          }}
        />
      </label>
      {p.aiEnabled && (
        <button type="button" aria-expanded={p.popup === 'lumo'} onMouseDown={keepPress} onClick={() => toggle('lumo')}>
          Draft with Lumo
        </button>
      )}
      <button type="button" aria-label="Discard draft" title="Discard draft" className="ml-auto" onClick={p.onDiscard}>
        <Icon name="trash" />
      </button>
      <div ref={menu} className="relative">
        <button type="button" aria-label="More options" title="More options" aria-expanded={more} onClick={() => setMore((m) => !m)}>
          <Icon name="more" />
        </button>
        {more && (
          <div role="menu" aria-label="More options" className="absolute bottom-full right-0 z-30 w-48 rounded border border-line bg-surface py-1 text-sm shadow-lg">
            {item(p.html ? 'Switch to plain text' : 'Switch to rich text', p.onSwitchMode)}
            {item('Print', p.onPrint)}
            <button type="button" role="menuitem" aria-expanded={picking} className="block w-full px-3 py-1 text-left hover:bg-line" onClick={() => setPicking((x) => !x)}>
              Apply template...
            </button>
            {picking && (
              <div role="group" aria-label="Templates" className="border-y border-line py-1 pl-3">
                {p.templates.length === 0 ? (
                  <p className="m-0 px-3 py-1 text-xs text-muted">No templates yet. Add them in Settings.</p>
                ) : (
                  p.templates.map((t) => (
                    <button
                      key={t.id}
                      type="button"
                      role="menuitem"
                      className="block w-full truncate px-3 py-1 text-left hover:bg-line"
                      onClick={() => {
                        setMore(false);
                        setPicking(false);
                        p.onTemplate(t.id);
                      }}
                    >
                      {t.name}
                    </button>
                  ))
                )}
              </div>
            )}
            {p.signature !== 'none' && item(p.signature === 'present' ? 'Remove signature' : 'Insert signature', p.onToggleSignature)}
          </div>
        )}
      </div>
    </footer>
  );
}
