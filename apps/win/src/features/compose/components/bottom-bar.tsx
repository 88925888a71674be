import { useRef, useState, type MouseEvent, type ReactNode } from 'react';
import { Icon, type IconName } from '../../../components/icons';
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

const menuItemClass = 'block w-full px-3 py-1 text-left hover:bg-line';

/** A bar button that opens its popup, or closes it when it is the one open. */
function PopupToggle({ which, popup, onPopup, label, disabled, children }: { which: Exclude<Popup, null>; popup: Popup; onPopup(popup: Popup): void; label?: string; disabled?: boolean; children: ReactNode }) {
  return (
    <button type="button" aria-label={label} title={label} aria-expanded={popup === which} onMouseDown={keepPress} onClick={() => onPopup(popup === which ? null : which)} disabled={disabled}>
      {children}
    </button>
  );
}

/** An icon that picks files; the field is emptied after each pick so the same file can be picked again. */
function FilePicker({ label, icon, accept, onFiles }: { label: string; icon: IconName; accept?: string; onFiles(files: File[]): void }) {
  return (
    <label className="cursor-pointer" title={label}>
      <Icon name={icon} />
      <input
        type="file"
        multiple
        accept={accept}
        className="hidden"
        aria-label={label}
        onChange={(e) => {
          onFiles(Array.from(e.target.files ?? []));
          e.target.value = '';
        }}
      />
    </label>
  );
}

/** The compose window's bottom bar: send, formatting, attachments, link, emoji, image, AI, schedule, discard, more. */
export function BottomBar(p: Props) {
  const [more, setMore] = useState(false);
  const [picking, setPicking] = useState(false);
  const menu = useRef<HTMLDivElement>(null);
  usePressOutside(menu, () => {
    setMore(false);
    setPicking(false);
  });
  const popup = { popup: p.popup, onPopup: p.onPopup };
  // A chosen entry closes the whole menu before it acts. Template names are the user's own text of any length:
  // they are cut to the menu's width.
  const item = (label: string, run: () => void, template?: { id: string }) => (
    <button
      key={template?.id}
      type="button"
      role="menuitem"
      className={template ? `${menuItemClass} truncate` : menuItemClass}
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
      <PopupToggle which="schedule" label="Schedule send" disabled={!p.canSend} {...popup}>
        <Icon name="clock" />
      </PopupToggle>
      <button type="button" aria-label="Formatting options" title="Formatting options" onClick={p.onFormatting}>
        Aa
      </button>
      <FilePicker label="Attach files" icon="paperclip" onFiles={p.onAttach} />
      <PopupToggle which="link" label="Insert link" {...popup}>
        <Icon name="link" />
      </PopupToggle>
      <PopupToggle which="emoji" label="Insert emoji" {...popup}>
        <Icon name="smile" />
      </PopupToggle>
      <FilePicker label="Insert image" icon="image" accept="image/*" onFiles={p.onImages} />
      {p.aiEnabled && (
        <PopupToggle which="lumo" {...popup}>
          Draft with Lumo
        </PopupToggle>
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
            <button type="button" role="menuitem" aria-expanded={picking} className={menuItemClass} onClick={() => setPicking((x) => !x)}>
              Apply template...
            </button>
            {picking && (
              <div role="group" aria-label="Templates" className="border-y border-line py-1 pl-3">
                {p.templates.length === 0 ? (
                  <p className="m-0 px-3 py-1 text-xs text-muted">No templates yet. Add them in Settings.</p>
                ) : (
                  p.templates.map((t) => item(t.name, () => p.onTemplate(t.id), t))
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
