// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { hasRemoteImages, isHtmlBody } from '../model/looks-like-html';
import { mailDocument, mailFramePolicy } from '../model/mail-document';
import { sanitizeMailFragment, sanitizeMailHtml } from '../model/sanitize';

describe('sanitiser', () => {
  it.each<[string, string, string]>([
    ['script', '<p>hi</p><script>alert(1)</script>', '<p>hi</p>'],
    ['event handlers', '<img src="https://x.io/a.png" onerror="alert(1)" onload="x()">', '<img src="https://x.io/a.png">'],
    ['handler not in the list', '<div onanimationstart="x()">a</div>', '<div>a</div>'],
    ['javascript: link', '<a href="javascript:alert(1)">go</a>', '<a>go</a>'],
    ['entity-hidden javascript: link', '<a href="jav&#x61;script:alert(1)">go</a>', '<a>go</a>'],
    ['data: html link', '<a href="data:text/html,<script>x</script>">go</a>', '<a>go</a>'],
    ['relative link', '<a href="/app/settings">go</a>', '<a>go</a>'],
    ['http link kept', '<a href="https://x.io/?a=1&amp;b=2" title="t">go</a>', '<a href="https://x.io/?a=1&amp;b=2" title="t">go</a>'],
    ['mailto kept', '<a href="mailto:bo@x.io">bo</a>', '<a href="mailto:bo@x.io">bo</a>'],
    ['form and its fields', '<form action="https://evil"><input name="p"><button>Go</button></form><p>x</p>', '<p>x</p>'],
    ['textarea and select', '<textarea>t</textarea><select><option>o</option></select>', ''],
    ['data attributes', '<div data-track="1" class="c">x</div>', '<div class="c">x</div>'],
    ['iframe, object, embed', '<iframe src="https://x"></iframe><object data="x"></object><embed src="x">', ''],
    ['svg with script', '<svg><script>alert(1)</script><a xlink:href="javascript:x"><text>t</text></a></svg>', ''],
    ['svg image source', '<img src="data:image/svg+xml;base64,PHN2Zz48L3N2Zz4=">', '<img>'],
    ['inline png kept', '<img src="data:image/png;base64,AAAA">', '<img src="data:image/png;base64,AAAA">'],
    ['math', '<math><mtext><img src=x onerror=alert(1)></mtext></math>', ''],
    ['meta refresh', '<meta http-equiv="refresh" content="0;url=https://evil">x', 'x'],
    ['style element', '<style>body{display:none}</style><p>x</p>', '<p>x</p>'],
    ['allowed table attributes', '<table><tbody><tr><td colspan="2" align="left" valign="top">c</td></tr></tbody></table>', '<table><tbody><tr><td colspan="2" align="left" valign="top">c</td></tr></tbody></table>'],
    ['unknown tags unwrapped', '<font color="red">red</font>', 'red'],
  ])('%s', (_name, input, expected) => {
    expect(sanitizeMailHtml(input)).toBe(expected);
    // The frame receives the same result as nodes.
    const holder = document.createElement('div');
    holder.append(sanitizeMailFragment(input));
    expect(holder.innerHTML).toBe(expected);
  });
});

describe('HTML detection', () => {
  it.each<[string, string, string, boolean]>([
    ['content type', 'text/html; charset=utf-8', 'plain words', true],
    ['doctype', 'text/plain', '  <!DOCTYPE html><p>x', true],
    ['opening table', 'text/plain', '\n<table>', true],
    ['closing span', 'text/plain', 'a <span>b</span>', true],
    ['line break tag', 'text/plain', 'a<br/>b', true],
    ['angle brackets in prose', 'text/plain', 'if a < b and c > d', false],
    ['an address', 'text/plain', 'Ann <ann@x.io>', false],
  ])('%s', (_n, type, text, expected) => expect(isHtmlBody(type, text)).toBe(expected));

  it('notices remote images before sanitising', () => {
    expect(hasRemoteImages('<IMG alt=x SRC="https://t.io/p.gif">')).toBe(true);
    expect(hasRemoteImages("<img src='http://t.io/p.gif'>")).toBe(true);
    expect(hasRemoteImages('<img src="data:image/png;base64,AA">')).toBe(false);
  });

  it('the frame document carries its own policy; images only after "Show images"', () => {
    expect(mailFramePolicy(false)).toBe("default-src 'none'; style-src 'unsafe-inline'; img-src data:");
    expect(mailFramePolicy(true)).toBe("default-src 'none'; style-src 'unsafe-inline'; img-src https: data:");
    const doc = new DOMParser().parseFromString(mailDocument('<p>x</p>', { showImages: false, dark: true }), 'text/html');
    expect(doc.querySelector('meta[http-equiv="Content-Security-Policy"]')?.getAttribute('content')).toBe(mailFramePolicy(false));
    expect(doc.querySelector('style')?.textContent).toContain('#1a1a2e');
  });
});
