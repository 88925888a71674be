import PostalMime from 'postal-mime';
import { describe, expect, it } from 'vitest';
import { buildRegularMime } from '../mime';

describe('regular mail text', () => {
  it('sends an HTML body with its text alternative, copies and an attachment that a mail reader takes apart again', async () => {
    const raw = buildRegularMime(
      {
        to: ['a@example.com'],
        cc: ['c@example.com'],
        bcc: ['b@example.com'],
        subject: 'Plans',
        body: '<p>Hello <b>there</b></p>',
        textAlternative: 'Hello there',
        contentType: 'text/html',
        attachments: [{ filename: 'notes.txt', mimeType: 'text/plain', data: new TextEncoder().encode('n') }],
      },
      'me@example.com',
    );
    const parsed = await PostalMime.parse(raw);
    expect(parsed.html).toContain('<b>there</b>');
    expect(parsed.text?.trim()).toBe('Hello there');
    expect(parsed.cc?.map((a) => a.address)).toEqual(['c@example.com']);
    expect(parsed.attachments.map((a) => a.filename)).toEqual(['notes.txt']);
  });
});
