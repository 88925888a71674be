import { stripTags } from './strip-tags';

export const SNIPPET_LENGTH = 120;

/** The row's preview of a body: its readable text (an HTML body without its markup), on one line, cut to 120 characters. */
export function snippetOf(body: string, contentType = 'text/plain'): string {
  const text = contentType.toLowerCase().startsWith('text/html') ? stripTags(body) : body;
  return text.slice(0, SNIPPET_LENGTH).replace(/\r?\n|\r/g, ' ');
}
