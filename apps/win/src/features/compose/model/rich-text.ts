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

/** Text from outside (an AI draft, a template) as the body of either mode: escaped paragraphs in rich mode. */
export const bodyFromText = (text: string, rich: boolean): string => (rich ? textToParagraphs(text) : text);

export const LINK_START = 'https://';
export type LinkCheck = { ok: true; url: string } | { ok: false; error: string };

/**
 * The address of an inserted link: a web address (a bare host gets "https://") or a mail address with
 * "mailto:". Anything else, such as a script address, is refused with a reason.
 */
export function checkLinkUrl(text: string): LinkCheck {
  const trimmed = text.trim();
  if (trimmed === '' || trimmed === LINK_START) return { ok: false, error: 'Enter a link address.' };
  const candidate = /^[a-z][a-z0-9+.-]*:/i.test(trimmed) ? trimmed : `${LINK_START}${trimmed}`;
  let url: URL;
  try {
    url = new URL(candidate);
  } catch {
    return { ok: false, error: 'That is not a valid link address.' };
  }
  if (url.protocol === 'mailto:') return /^[^\s@%]+@[^\s@%]+\.[^\s@%]+$/.test(url.pathname) ? { ok: true, url: candidate } : { ok: false, error: 'That is not a valid link address.' };
  if ((url.protocol === 'https:' || url.protocol === 'http:') && url.hostname !== '' && !/\s/.test(trimmed)) return { ok: true, url: candidate };
  return { ok: false, error: 'Links must start with https://, http:// or mailto:.' };
}

/** A link in a plain body: "[text](address)", or the bare address without text. */
export const plainLink = (url: string, text: string): string => (text.trim() === '' ? url : `[${text.trim()}](${url})`);
