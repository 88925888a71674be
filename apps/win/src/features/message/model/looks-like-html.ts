const HEADINGS = 'h1|h2|h3|h4|h5|h6';
const OPENING = new RegExp(
  `^\\s*(<!doctype|<html[\\s>]|<(div|table|p|body|head|center|section|article|header|footer|main|nav|blockquote|ul|ol|${HEADINGS}|style|meta|link)[\\s>/])`,
  'i',
);
const CLOSING = new RegExp(
  `</(div|p|table|span|body|html|head|td|tr|a|b|i|em|strong|font|center|style|li|ul|ol|section|article|${HEADINGS})\\s*>`,
  'i',
);
const VOID_TAG = /<(br|hr|img|input|meta|link)[\s>/]/i;

/** Whether a body is HTML: by its content type, else by how its text starts or the tags it holds. */
export function isHtmlBody(contentType: string, text: string): boolean {
  if (contentType.toLowerCase().startsWith('text/html')) return true;
  return OPENING.test(text) || CLOSING.test(text) || VOID_TAG.test(text);
}

/** Whether the HTML as received asks for an image from the network (before anything is removed). */
export const hasRemoteImages = (html: string): boolean => /<img\b[^>]*\bsrc\s*=\s*["']?\s*https?:/i.test(html);
