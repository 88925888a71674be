import DOMPurify from 'dompurify';
import { escapeHtml } from './rich-text';

export type PrintableMessage = { subject: string; from: string; to: string; cc: string; body: string; html: boolean };

/**
 * The message being written as a small document for the printer: the header lines as text, the body as
 * escaped text, or in rich mode the editor's HTML cleaned of anything active (scripts, handlers, remote frames).
 */
export function printableDocument(m: PrintableMessage): string {
  const line = (label: string, value: string) => (value.trim() === '' ? '' : `<p><b>${label}:</b> ${escapeHtml(value)}</p>`);
  const body = m.html
    ? DOMPurify.sanitize(m.body, { FORBID_TAGS: ['style', 'form', 'iframe', 'object', 'embed'], ALLOWED_URI_REGEXP: /^(https?:|mailto:|data:image\/|blob:)/i })
    : `<p>${escapeHtml(m.body).replace(/\r?\n/g, '<br>')}</p>`;
  return [
    '<!doctype html><html><head><meta charset="utf-8">',
    `<title>${escapeHtml(m.subject || 'New Message')}</title></head><body>`,
    `<h1>${escapeHtml(m.subject || '(no subject)')}</h1>`,
    line('From', m.from),
    line('To', m.to),
    line('CC', m.cc),
    '<hr>',
    body,
    '</body></html>',
  ].join('');
}
