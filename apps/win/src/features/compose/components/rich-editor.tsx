import Image from '@tiptap/extension-image';
import Placeholder from '@tiptap/extension-placeholder';
import { EditorContent, useEditor, type Editor } from '@tiptap/react';
import StarterKit from '@tiptap/starter-kit';
import { useEffect } from 'react';
import { isSafeImageSource } from '../model/rich-text';

/** Inline pictures the page holds itself (pasted data, local blobs); a remote or script address never enters. */
const SafeImage = Image.extend({
  parseHTML() {
    return [{ tag: 'img[src]', getAttrs: (el) => (isSafeImageSource((el as HTMLElement).getAttribute('src')) ? null : false) }];
  },
}).configure({ allowBase64: true });

type Props = { value: string; onChange(html: string): void; showToolbar: boolean };

function Toolbar({ editor }: { editor: Editor }) {
  const chain = () => editor.chain().focus();
  const buttons: Array<[string, () => void]> = [
    ['Bold', () => chain().toggleBold().run()],
    ['Italic', () => chain().toggleItalic().run()],
    ['Underline', () => chain().toggleUnderline().run()],
    ['Strikethrough', () => chain().toggleStrike().run()],
    ['Numbered list', () => chain().toggleOrderedList().run()],
    ['Bullet list', () => chain().toggleBulletList().run()],
    ['Blockquote', () => chain().toggleBlockquote().run()],
    ['Remove formatting', () => chain().clearNodes().unsetAllMarks().run()],
  ];
  return (
    <div role="toolbar" aria-label="Text formatting" className="flex flex-wrap gap-1 border-b border-line px-2 py-1 text-xs">
      {buttons.map(([label, run]) => (
        <button key={label} type="button" aria-label={label} title={label} onMouseDown={(e) => e.preventDefault()} onClick={run}>
          {label}
        </button>
      ))}
    </div>
  );
}

/** The rich-text body: reports its HTML on every change and takes over a body changed from outside. */
export default function RichEditor({ value, onChange, showToolbar }: Props) {
  const editor = useEditor({
    extensions: [StarterKit.configure({ link: { openOnClick: false } }), SafeImage, Placeholder.configure({ placeholder: 'Write your message...' })],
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
  if (!editor) return null;
  return (
    <div className="flex flex-col">
      {showToolbar && <Toolbar editor={editor} />}
      <EditorContent editor={editor} />
    </div>
  );
}
