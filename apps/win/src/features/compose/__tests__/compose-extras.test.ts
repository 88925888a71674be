// @vitest-environment jsdom
import { Editor } from '@tiptap/core';
import StarterKit from '@tiptap/starter-kit';
import compact from 'emojibase-data/en/compact.json';
import { describe, expect, it } from 'vitest';
import type { Contact } from '../../contacts';
import { parseCatalogue, searchEmoji, withTone } from '../model/emoji';
import { printableDocument } from '../model/print';
import { bodyFromText, checkLinkUrl, plainLink } from '../model/rich-text';
import { SafeImage } from '../model/safe-image';
import { TextAlign, TextStyle } from '../model/text-style';
import { avatarColour, contactFor, recipientSuggestions, replaceLastPart, type SuggestedAddress } from '../model/suggestions';

const contact = (name: string, ...emails: string[]): Contact => ({
  name,
  channels: emails.map((email) => ({ provider: 'gmail', email })),
  securityTier: null,
  isEnterprise: false,
});
const suggestion = (email: string, name: string, frequency: number): SuggestedAddress => ({ email, name, frequency });

describe('recipient suggestions', () => {
  const contacts = [contact('Ann Archer', 'ann@gmail.com', 'ann@outlook.com'), contact('Bob', 'bob@annex.org'), contact('Cy', 'cy@x.io')];
  const suggested = [suggestion('anna@shop.com', 'Anna', 2), suggestion('ann@gmail.com', 'Ann dup', 9), suggestion('annie@z.io', 'Annie', 7), suggestion('x@y.io', 'Ann Archer', 5)];

  it('offers contacts by name or any address, then suggested addresses by frequency that are no contact', () => {
    const entries = recipientSuggestions('ANN', contacts, suggested);
    expect(entries.map((e) => `${e.kind}:${e.email}`)).toEqual(['contact:ann@gmail.com', 'contact:bob@annex.org', 'suggested:annie@z.io', 'suggested:anna@shop.com']);
    expect(recipientSuggestions('  ', contacts, suggested)).toEqual([]);
  });

  it('keeps to five of each kind', () => {
    const many = Array.from({ length: 8 }, (_, i) => contact(`P${i}`, `p${i}@x.io`));
    const more = Array.from({ length: 8 }, (_, i) => suggestion(`p${i}@other.io`, `Other ${i}`, i + 1));
    const entries = recipientSuggestions('p', many, more);
    expect(entries.filter((e) => e.kind === 'contact')).toHaveLength(5);
    expect(entries.filter((e) => e.kind === 'suggested').map((e) => e.email)).toEqual(['p7@other.io', 'p6@other.io', 'p5@other.io', 'p4@other.io', 'p3@other.io']);
  });

  it('takes a suggested address as its contact, by address first and then by name', () => {
    const ann = contacts[0]!;
    const lookup = (a: string) => contacts.find((c) => c.channels.some((ch) => ch.email === a));
    const [entry] = recipientSuggestions('Ann dup', [], suggested);
    expect(contactFor(entry!, contacts, lookup)).toBe(ann);
    const [byName] = recipientSuggestions('x@y.io', [], suggested);
    expect(contactFor(byName!, contacts, lookup)).toBe(ann);
  });

  it.each([
    ['', 'a@b.io', 'a@b.io'],
    ['ca', 'carl@y.io', 'carl@y.io'],
    ['bob@x.io, ca', 'carl@y.io', 'bob@x.io, carl@y.io'],
    ['bob@x.io,ca', 'carl@y.io', 'bob@x.io, carl@y.io'],
  ])('CC text %j with %s chosen reads %j', (field, address, expected) => {
    expect(replaceLastPart(field, address)).toBe(expected);
  });

  it('colours an avatar by the signed 32-bit hash of its address', () => {
    // "a": 97 → entry 7; a long text overflows 32 bits and still lands on a palette entry.
    expect(avatarColour('a')).toBe('#06B6D4');
    expect(avatarColour('')).toBe('#EF4444');
    expect(avatarColour('someone.with.a.long.address@example.com')).toMatch(/^#[0-9A-F]{6}$/);
  });
});

describe('emoji catalogue', () => {
  const catalogue = parseCatalogue(compact);

  it('reads the bundled data without the component group, in its own order', () => {
    expect(catalogue.length).toBeGreaterThan(1500);
    expect(catalogue.some((e) => e.group === 2)).toBe(false);
    expect(catalogue[0]!.glyph).toBe('😀');
    expect(parseCatalogue([{ unicode: 1 }, null, { unicode: '🙂', label: 'x', group: 0, skins: [{ unicode: 3 }] }])).toEqual([
      { glyph: '🙂', label: 'x', tags: [], group: 0, order: Number.MAX_SAFE_INTEGER, skins: [] },
    ]);
  });

  it('finds by label and tag words, label prefixes first, and shows skin tones', () => {
    expect(searchEmoji(catalogue, 'thumbs up')[0]!.label).toBe('thumbs up');
    expect(searchEmoji(catalogue, 'wave').map((e) => e.glyph)).toContain('👋');
    expect(searchEmoji(catalogue, 'zzzqqq')).toEqual([]);
    const wave = catalogue.find((e) => e.glyph === '👋')!;
    expect(withTone(wave, 0)).toBe('👋');
    expect(withTone(wave, 5)).toBe('👋🏿');
  });
});

describe('links', () => {
  it.each([
    ['https://example.com/a?b=1', 'https://example.com/a?b=1'],
    ['example.com', 'https://example.com'],
    ['mailto:ann@example.com', 'mailto:ann@example.com'],
  ])('accepts %s', (text, url) => {
    expect(checkLinkUrl(text)).toEqual({ ok: true, url });
  });

  it.each(['', 'https://', 'javascript:alert(1)', 'data:text/html,<script>x</script>', 'https://exa mple.com', 'mailto:nobody', 'file:///etc/passwd'])('refuses %j', (text) => {
    expect(checkLinkUrl(text).ok).toBe(false);
  });

  it('writes a plain link as [text](address), or the bare address', () => {
    expect(plainLink('https://x.io', ' Docs ')).toBe('[Docs](https://x.io)');
    expect(plainLink('https://x.io', '')).toBe('https://x.io');
  });
});

describe('text from outside in the rich editor', () => {
  const hostile = 'Hi <img src=x onerror="alert(1)"> & <b>bye</b>\nsecond line';

  it('enters as escaped paragraphs and stays text in the editor', () => {
    const html = bodyFromText(hostile, true);
    expect(html).toBe('<p>Hi &lt;img src=x onerror=&quot;alert(1)&quot;&gt; &amp; &lt;b&gt;bye&lt;/b&gt;</p><p>second line</p>');
    const editor = new Editor({ extensions: [StarterKit, SafeImage], content: html });
    expect(editor.getText()).toContain('<img src=x onerror="alert(1)">');
    expect(editor.getHTML()).not.toMatch(/<img|<b>/);
    expect(bodyFromText(hostile, false)).toBe(hostile);
    editor.destroy();
  });

  it('keeps only data: and blob: pictures, however they arrive', () => {
    const editor = new Editor({
      extensions: [StarterKit, SafeImage],
      content: '<p>a</p><img src="https://tracker.example/p.png"><img src="javascript:alert(1)"><img src="data:image/png;base64,AAAA">',
    });
    editor.commands.insertContent({ type: 'image', attrs: { src: 'https://tracker.example/q.png' } });
    editor.commands.setImage({ src: 'blob:http://127.0.0.1/1234' });
    const out = editor.getHTML();
    expect(out).not.toMatch(/tracker|javascript/);
    expect(out).toContain('src="data:image/png;base64,AAAA"');
    expect(out).toContain('src="blob:http://127.0.0.1/1234"');
    editor.destroy();
  });
});

describe('colour, font and alignment', () => {
  it('keep only hex colours, the offered fonts and three alignments, read back from pasted HTML', () => {
    const editor = new Editor({
      extensions: [StarterKit, TextStyle, TextAlign],
      content:
        '<p style="text-align: center"><span style="color: rgb(239, 68, 68); font-family: serif; background: url(https://t.example/x)">hi</span></p>' +
        '<p style="text-align: justify"><span style="color: expression(alert(1)); font-family: Comic Sans">x</span></p>',
    });
    // jsdom writes style colours back as rgb(); a browser keeps the text as set.
    const html = editor.getHTML();
    expect(html).toMatch(/^<p style="text-align: center;?"><span style="color: (#EF4444|rgb\(239, 68, 68\)); font-family: serif;?">hi<\/span><\/p><p>x<\/p>$/);
    editor.commands.selectAll();
    editor.commands.setMark('textStyle', { color: '#3B82F6' });
    expect(editor.getHTML()).toMatch(/<span style="color: (#3B82F6|rgb\(59, 130, 246\)); font-family: serif;?">hi<\/span>/);
    editor.destroy();
  });
});

describe('print', () => {
  it('escapes the header and a plain body, and cleans a rich body of anything active', () => {
    const plain = printableDocument({ subject: '<Hi>', from: 'me@x.io', to: 'a@b.io', cc: '', body: 'one\n<two>', html: false });
    expect(plain).toContain('<h1>&lt;Hi&gt;</h1>');
    expect(plain).toContain('<p>one<br>&lt;two&gt;</p>');
    expect(plain).not.toContain('CC:');
    const rich = printableDocument({ subject: 's', from: '', to: 'a@b.io', cc: 'c@d.io', body: '<p onclick="x()">ok</p><script>bad()</script><a href="javascript:x">l</a>', html: true });
    expect(rich).toContain('<b>CC:</b> c@d.io');
    expect(rich).not.toMatch(/onclick|<script|javascript:/);
    expect(rich).toContain('<p>ok</p>');
  });
});
