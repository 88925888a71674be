import Placeholder from '@tiptap/extension-placeholder';
import { EditorContent, useEditor, useEditorState, type Editor } from '@tiptap/react';
import StarterKit from '@tiptap/starter-kit';
import { useEffect, useState } from 'react';
import { SafeImage } from '../model/safe-image';
import { FONTS, PALETTE, TextAlign, TextStyle, type Alignment } from '../model/text-style';

/** What the compose window does at the editor's cursor; text always goes in as text, never parsed as HTML. */
export type EditorHandle = { insertText(text: string): void; insertLink(url: string, text: string): void; focusStart(): void };

type Props = { value: string; onChange(html: string): void; showToolbar: boolean; onReady?(handle: EditorHandle | null): void };

function handleFor(editor: Editor): EditorHandle {
  return {
    insertText: (text) => {
      if (text !== '') editor.chain().focus().insertContent({ type: 'text', text }).run();
    },
    insertLink: (url, text) => {
      // Without a text and without a selection the address itself becomes the link's text.
      const shown = text.trim() !== '' ? text.trim() : editor.state.selection.empty ? url : '';
      if (shown !== '') editor.chain().focus().insertContent({ type: 'text', text: shown, marks: [{ type: 'link', attrs: { href: url } }] }).run();
      else editor.chain().focus().extendMarkRange('link').setLink({ href: url }).run();
    },
    focusStart: () => void editor.commands.focus('start'),
  };
}

const SIZES: Array<[string, (e: Editor) => void]> = [
  ['Small', (e) => e.chain().focus().setHeading({ level: 6 }).run()],
  ['Normal', (e) => e.chain().focus().setParagraph().run()],
  ['Large', (e) => e.chain().focus().setHeading({ level: 3 }).run()],
  ['Huge', (e) => e.chain().focus().setHeading({ level: 1 }).run()],
];

function Toolbar({ editor }: { editor: Editor }) {
  const chain = () => editor.chain().focus();
  const can = useEditorState({ editor, selector: ({ editor: e }) => ({ lift: e.can().liftListItem('listItem'), sink: e.can().sinkListItem('listItem') }) });
  const [colours, setColours] = useState(false);
  const align = (textAlign: Alignment) => chain().updateAttributes('paragraph', { textAlign }).updateAttributes('heading', { textAlign }).run();
  const button = (label: string, run: () => void, disabled = false) => (
    <button key={label} type="button" aria-label={label} title={label} disabled={disabled} onMouseDown={(e) => e.preventDefault()} onClick={run}>
      {label}
    </button>
  );
  const first: Array<[string, () => void]> = [
    ['Bold', () => chain().toggleBold().run()],
    ['Italic', () => chain().toggleItalic().run()],
    ['Underline', () => chain().toggleUnderline().run()],
  ];
  const buttons: Array<[string, () => void, boolean?]> = [
    ['Align left', () => align('left')],
    ['Align center', () => align('center')],
    ['Align right', () => align('right')],
    ['Numbered list', () => chain().toggleOrderedList().run()],
    ['Bullet list', () => chain().toggleBulletList().run()],
    ['Indent less', () => chain().liftListItem('listItem').run(), !can.lift],
    ['Indent more', () => chain().sinkListItem('listItem').run(), !can.sink],
    ['Blockquote', () => chain().toggleBlockquote().run()],
    ['Strikethrough', () => chain().toggleStrike().run()],
    ['Remove formatting', () => chain().clearNodes().unsetAllMarks().updateAttributes('paragraph', { textAlign: null }).run()],
  ];
  return (
    <div role="toolbar" aria-label="Text formatting" className="flex flex-wrap gap-1 border-b border-line px-2 py-1 text-xs">
      <select aria-label="Font" defaultValue="Sans Serif" onChange={(e) => chain().setMark('textStyle', { fontFamily: FONTS.find(([name]) => name === e.target.value)?.[1] ?? null }).run()} className="bg-transparent">
        {FONTS.map(([name]) => (
          <option key={name}>{name}</option>
        ))}
      </select>
      <select
        aria-label="Text size"
        defaultValue="Normal"
        onChange={(e) => SIZES.find(([name]) => name === e.target.value)?.[1](editor)}
        className="bg-transparent"
      >
        {SIZES.map(([name]) => (
          <option key={name}>{name}</option>
        ))}
      </select>
      {first.map(([label, run]) => button(label, run))}
      <span className="relative">
        {button('Text color', () => setColours((c) => !c))}
        {colours && (
          <span role="group" aria-label="Text colors" className="absolute left-0 top-full z-20 flex gap-1 rounded border border-line bg-surface p-1 shadow">
            {PALETTE.map(([name, hex]) => (
              <button
                key={name}
                type="button"
                aria-label={name}
                title={name}
                className="size-4 rounded-full border border-line"
                style={{ background: hex }}
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => {
                  chain().setMark('textStyle', { color: hex }).run();
                  setColours(false);
                }}
              />
            ))}
          </span>
        )}
      </span>
      {buttons.map(([label, run, disabled]) => button(label, run, disabled))}
    </div>
  );
}

/** The rich-text body: reports its HTML on every change and takes over a body changed from outside. */
export default function RichEditor({ value, onChange, showToolbar, onReady }: Props) {
  const editor = useEditor({
    extensions: [StarterKit.configure({ link: { openOnClick: false } }), SafeImage, TextStyle, TextAlign, Placeholder.configure({ placeholder: 'Write your message...' })],
    content: value,
    immediatelyRender: true,
    editorProps: { attributes: { 'aria-label': 'Message body', class: 'compose-rich-body min-h-40 px-3 py-2 outline-none' } },
    onUpdate: ({ editor: e }) => onChange(e.getHTML()),
  });
  useEffect(() => {
    // A remount (strict mode, a route change) can hand over an editor that is already torn down.
    if (!editor || editor.isDestroyed || !editor.view?.dom?.isConnected) return;
    if (value !== editor.getHTML()) editor.commands.setContent(value, { emitUpdate: false });
  }, [editor, value]);
  useEffect(() => {
    if (!editor || !onReady) return;
    onReady(handleFor(editor));
    return () => onReady(null);
  }, [editor, onReady]);
  if (!editor) return null;
  return (
    <div className="flex flex-col">
      {showToolbar && <Toolbar editor={editor} />}
      <EditorContent editor={editor} />
    </div>
  );
}
