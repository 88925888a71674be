import { randomUuid, utf8Encode, base64Encode } from '../split-channel/encoding';
import type { Attachment } from '../split-channel/secure-message';
import type { OutgoingEmail } from './types';

/** RFC 5322 allows 998 octets per line; Base64 bodies are wrapped at 76. */
export const MAX_LINE_OCTETS = 998;
const BASE64_LINE = 76;
const FOLD_AT = 76;

const ASCII_PRINTABLE = /^[\x20-\x7e]*$/;

/** Header values from outside text lose their line breaks, so they cannot start a header of their own. */
export const stripLineBreaks = (value: string): string => value.replace(/[\r\n]+/g, ' ');

export function wrapBase64(bytes: Uint8Array): string {
  const text = base64Encode(bytes);
  const lines: string[] = [];
  for (let i = 0; i < text.length; i += BASE64_LINE) lines.push(text.slice(i, i + BASE64_LINE));
  return lines.join('\r\n');
}

/** RFC 2047 "B" encoded words of at most 75 characters, folded onto continuation lines. */
function encodedWords(text: string): string {
  const words: string[] = [];
  let chunk = '';
  for (const ch of text) {
    if (utf8Encode(chunk + ch).length > 42) {
      words.push(chunk);
      chunk = '';
    }
    chunk += ch;
  }
  if (chunk !== '') words.push(chunk);
  return words.map((w) => `=?UTF-8?B?${base64Encode(utf8Encode(w))}?=`).join('\r\n ');
}

/** An unstructured header (Subject): plain when short printable ASCII, else encoded words. */
export function unstructuredHeader(name: string, value: string): string {
  const clean = stripLineBreaks(value);
  if (ASCII_PRINTABLE.test(clean) && name.length + 2 + clean.length <= FOLD_AT && !clean.includes('=?')) return `${name}: ${clean}`;
  return `${name}: ${encodedWords(clean)}`;
}

/** An address list header, folded between addresses so no line grows past the limit. */
export function addressHeader(name: string, addresses: readonly string[]): string {
  const lines: string[] = [];
  let line = `${name}:`;
  addresses.forEach((raw, i) => {
    const address = stripLineBreaks(raw).trim();
    const piece = ` ${address}${i < addresses.length - 1 ? ',' : ''}`;
    if (line.length + piece.length > FOLD_AT && line !== `${name}:`) {
      lines.push(line);
      line = '';
    }
    line += piece;
  });
  lines.push(line);
  return lines.join('\r\n');
}

const pctEncode = (text: string): string =>
  Array.from(utf8Encode(text), (b) => (/[A-Za-z0-9!#$&+\-.^_`|~]/.test(String.fromCharCode(b)) ? String.fromCharCode(b) : `%${b.toString(16).toUpperCase().padStart(2, '0')}`)).join('');

/**
 * A file-name parameter: a plain quoted string for short printable ASCII, else RFC 2231 continuations
 * (`name*0*=UTF-8''…`) that keep every line short.
 */
export function fileNameParam(param: string, fileName: string): string {
  const clean = stripLineBreaks(fileName);
  if (ASCII_PRINTABLE.test(clean) && clean.length <= 60) return `${param}="${clean.replace(/(["\\])/g, '\\$1')}"`;
  const encoded = pctEncode(clean);
  const parts: string[] = [];
  for (let i = 0, n = 0; i < encoded.length; n++) {
    let end = Math.min(i + 60, encoded.length);
    // Never cut a %XX triple.
    if (encoded[end - 1] === '%') end -= 1;
    else if (encoded[end - 2] === '%') end -= 2;
    parts.push(`${param}*${n}*=${n === 0 ? "UTF-8''" : ''}${encoded.slice(i, end)}`);
    i = end;
  }
  return parts.join(';\r\n ');
}

const needsEncoding = (body: string): boolean => !/^[\x20-\x7e\r\n\t]*$/.test(body) || body.split(/\r?\n/).some((l) => l.length > MAX_LINE_OCTETS);

/** A text part's headers and body: 7bit when plain short-lined ASCII, else Base64. */
function textPart(contentType: string, body: string): string[] {
  const head = `Content-Type: ${contentType}; charset=utf-8`;
  if (!needsEncoding(body)) return [head, '', body.replace(/\r?\n/g, '\r\n')];
  return [head, 'Content-Transfer-Encoding: base64', '', wrapBase64(utf8Encode(body))];
}

function attachmentPart(a: Attachment): string[] {
  return [
    `Content-Type: ${stripLineBreaks(a.mimeType || 'application/octet-stream')};\r\n ${fileNameParam('name', a.filename)}`,
    `Content-Disposition: attachment;\r\n ${fileNameParam('filename', a.filename)}`,
    'Content-Transfer-Encoding: base64',
    '',
    wrapBase64(a.data),
  ];
}

/** The message text: an HTML body with a text alternative goes as multipart/alternative, the text first. */
function bodyPart(email: OutgoingEmail, boundary: string): string[] {
  if (email.contentType !== 'text/html' || email.textAlternative === undefined) return textPart(email.contentType, email.body);
  return [
    `Content-Type: multipart/alternative; boundary="${boundary}"`,
    '',
    `--${boundary}`,
    ...textPart('text/plain', email.textAlternative),
    `--${boundary}`,
    ...textPart('text/html', email.body),
    `--${boundary}--`,
    '',
  ];
}

/** A regular mail as RFC 5322 text with CR LF line ends, ready for Gmail's raw send. */
export function buildRegularMime(email: OutgoingEmail, fromAddress: string, boundary = `dorv_${randomUuid()}`): string {
  const lines = [`From: ${stripLineBreaks(fromAddress)}`, addressHeader('To', email.to)];
  if (email.cc && email.cc.length > 0) lines.push(addressHeader('Cc', email.cc));
  if (email.bcc && email.bcc.length > 0) lines.push(addressHeader('Bcc', email.bcc));
  lines.push(unstructuredHeader('Subject', email.subject));
  if (email.inReplyTo) lines.push(`In-Reply-To: ${stripLineBreaks(email.inReplyTo)}`);
  lines.push('MIME-Version: 1.0');
  const attachments = email.attachments ?? [];
  const body = bodyPart(email, `${boundary}_alt`);
  if (attachments.length === 0) {
    lines.push(...body);
    return lines.join('\r\n');
  }
  lines.push(`Content-Type: multipart/mixed; boundary="${boundary}"`, '', `--${boundary}`, ...body);
  for (const a of attachments) lines.push(`--${boundary}`, ...attachmentPart(a));
  lines.push(`--${boundary}--`, '');
  return lines.join('\r\n');
}
