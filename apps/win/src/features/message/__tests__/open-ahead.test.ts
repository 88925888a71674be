// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { fillFirstScreen, type MailNodes } from '../model/first-screen-fill';
import { SanitizedBodies } from '../model/sanitized-bodies';
import { parseMailHtml, sanitizeMailFragment } from '../model/sanitize';

const para = (i: number) => `<p>Paragraph ${i} ${'x'.repeat(90)}</p>`;
const paras = (n: number) => Array.from({ length: n }, (_, i) => para(i)).join('');

const hostile = [
  '<script>alert(1)</script><img src="https://t.io/p.gif" onerror="alert(1)">',
  '<a href="javascript:alert(1)">go</a><form action="https://evil"><input name="p"><button>Go</button></form>',
  '<svg><script>alert(1)</script><a xlink:href="javascript:x"><text>t</text></a></svg><math><mtext><img src=x onerror=alert(1)></mtext></math>',
  '<font color="red"><b data-x="1" onclick="x()">unwrapped</b></font><!-- <img src=x onerror=alert(1)> -->',
  '<div title="&lt;/style&gt;&lt;img src=x onerror=alert(1)&gt;">attribute</div><noscript><p title="</noscript><img src=x onerror=alert(1)>"></p></noscript>',
].join('');

/** The fill of `html` with a screen that is full after `screens` checks, as the frame does it. */
function fill(html: string, sanitisedAhead: boolean, screens = 3) {
  const target = document.createElement('body');
  let checks = 0;
  const mail = sanitisedAhead ? { nodes: sanitizeMailFragment(html), sanitised: true } : { nodes: parseMailHtml(html), sanitised: false };
  const rest = fillFirstScreen(target, mail, () => ++checks >= screens);
  return { target, rest };
}

describe('first screen of a long mail', () => {
  const cases: Array<[string, string, boolean]> = [
    ['short mail: all at once', paras(3), false],
    ['top-level paragraphs', paras(200), true],
    ['one wrapping div', `<div class="w">${paras(200)}</div>`, true],
    ['nested containers', `<div><blockquote>${paras(100)}</blockquote><ul>${'<li>item</li>'.repeat(50)}</ul>${paras(100)}</div><p>end</p>`, true],
    ['a table stays whole', `<table><tbody>${'<tr><td>cell text that is long enough to count</td></tr>'.repeat(200)}</tbody></table>`, false],
    ['a div laid out otherwise stays whole', `<div style="display:flex">${paras(200)}</div>`, false],
    ['leading white space and loose text', `\n  some text <b>bold</b> ${paras(150)} trailing text`, true],
    ['hostile parts on the first screen and after it', `<div onclick="x()" data-t="1">${hostile}${paras(200)}${hostile}</div>${hostile}`, true],
    ['hostile parts in every batch', `<div>${`${hostile}${paras(12)}`.repeat(30)}</div>`, true],
    ['a container of comments and markup-looking text, which the sanitiser drops', `<div>${'<!-- c --> &lt;img src=x onerror=alert(1)&gt; '.repeat(300)}</div>${paras(400)}`, true],
    ['a container the sanitiser removes', `<form>${paras(100)}</form><div>${paras(400)}</div>`, true],
  ];
  it.each(cases.flatMap(([name, html, split]) => [
    [`${name} (sanitised ahead)`, html, split, true] as const,
    [`${name} (sanitised on the way in)`, html, split, false] as const,
  ]))('%s', (_name, html, split, ahead) => {
    const whole = document.createElement('body');
    whole.append(sanitizeMailFragment(html));
    const { target, rest } = fill(html, ahead);
    expect(rest !== null).toBe(split);
    if (rest) {
      // The first screen is the start of the sanitised mail: nothing that the sanitiser removes is on it.
      expect(target.innerHTML.length).toBeLessThan(whole.innerHTML.length / 2);
      expect(whole.innerHTML.startsWith(target.innerHTML.replace(/(<\/[a-z]+>)+$/, ''))).toBe(true);
      rest();
    }
    expect(target.innerHTML).toBe(whole.innerHTML);
  });

  it('replaces what the target showed before', () => {
    const target = document.createElement('body');
    target.innerHTML = '<p>the previous mail</p>';
    expect(fillFirstScreen(target, { nodes: parseMailHtml('<p>next</p><script>x()</script>'), sanitised: false }, () => true)).toBeNull();
    expect(target.innerHTML).toBe('<p>next</p>');
  });
});

describe('mails sanitised ahead of their opening', () => {
  const counting = () => {
    const sanitize = vi.fn((html: string) => sanitizeMailFragment(html));
    return { sanitize, bodies: new SanitizedBodies(sanitize) };
  };
  const taken = (mail: MailNodes) => [mail.sanitised, mail.nodes.textContent];

  it('opening takes the prepared nodes once; a changed body or another message is only parsed then', () => {
    const { sanitize, bodies } = counting();
    bodies.prepare('m1', '<p>one</p>');
    bodies.prepare('m1', '<p>one</p>');
    expect(sanitize).toHaveBeenCalledTimes(1);
    expect(taken(bodies.take('m1', '<p>one</p>'))).toEqual([true, 'one']);
    expect(bodies.size).toBe(0);
    expect(taken(bodies.take('m1', '<p>one</p>'))).toEqual([false, 'one']);

    bodies.prepare('m2', '<p>preview</p>');
    expect(taken(bodies.take('m2', '<p>the full mail</p>'))).toEqual([false, 'the full mail']);
    expect(taken(bodies.take(undefined, '<p>no id</p>'))).toEqual([false, 'no id']);
    expect(sanitize).toHaveBeenCalledTimes(2);
  });

  it('keeps a few bodies and a bounded amount of HTML, dropping the oldest first', () => {
    const { sanitize, bodies } = counting();
    for (let i = 0; i < 12; i += 1) bodies.prepare(`m${i}`, `<p>${i}</p>`);
    expect(bodies.size).toBe(8);
    expect(bodies.take('m11', '<p>11</p>').sanitised).toBe(true);
    expect(bodies.take('m3', '<p>3</p>').sanitised).toBe(false);
    expect(sanitize).toHaveBeenCalledTimes(12);

    bodies.prepare('big', `<p>${'y'.repeat(3_000_000)}</p>`);
    bodies.prepare('big2', `<p>${'z'.repeat(3_000_000)}</p>`);
    expect(bodies.size).toBe(1);
    bodies.prepare('huge', `<p>${'h'.repeat(4_100_000)}</p>`);
    expect(bodies.size).toBe(1);
  });
});
