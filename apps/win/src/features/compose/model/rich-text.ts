const ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
export const escapeHtml = (text: string): string => text.replace(/[&<>"']/g, (c) => ESCAPES[c]!);

/** Outside text (AI drafts, templates, the signature, a quoted reply) as plain paragraphs: never parsed as HTML. */
export const textToParagraphs = (text: string): string =>
  text
    .split(/\r?\n/)
    .map((line) => (line === '' ? '<p></p>' : `<p>${escapeHtml(line)}</p>`))
    .join('');

/** Only pictures the page itself holds: pasted or dropped data and local blobs, never a remote address. */
export const isSafeImageSource = (src: string | null | undefined): boolean => /^(data:image\/|blob:)/i.test((src ?? '').trim());

/** The plain-text alternative of the editor's HTML: block ends become line breaks, tags go, entities are read. */
export function htmlToText(html: string): string {
  const doc = new DOMParser().parseFromString(html.replace(/<br\s*\/?>/gi, '\n').replace(/<\/(p|h[1-6]|li|blockquote)>/gi, '$&\n'), 'text/html');
  return (doc.body.textContent ?? '').replace(/\n+$/, '');
}
