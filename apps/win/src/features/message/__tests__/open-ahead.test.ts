// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { fillFirstScreen } from '../model/first-screen-fill';
import { SanitizedBodies } from '../model/sanitized-bodies';
import { sanitizeMailFragment } from '../model/sanitize';

const para = (i: number) => `<p>Paragraph ${i} ${'x'.repeat(90)}</p>`;
const paras = (n: number) => Array.from({ length: n }, (_, i) => para(i)).join('');

describe('first screen of a long mail', () => {
  it.each<[string, string, boolean]>([
    ['short mail: all at once', paras(3), false],
    ['top-level paragraphs', paras(200), true],
    ['one wrapping div', `<div class="w">${paras(200)}</div>`, true],
    ['nested containers', `<div><blockquote>${paras(100)}</blockquote><ul>${'<li>item</li>'.repeat(50)}</ul>${paras(100)}</div><p>end</p>`, true],
    ['a table stays whole', `<table><tbody>${'<tr><td>cell text that is long enough to count</td></tr>'.repeat(200)}</tbody></table>`, false],
    ['a div laid out otherwise stays whole', `<div style="display:flex">${paras(200)}</div>`, false],
  ])('%s', (_name, html, split) => {
    const whole = document.createElement('body');
    whole.append(sanitizeMailFragment(html));
    const target = document.createElement('body');
    let checks = 0;
    // "Full" after the third check, as a screen would be after some 6,000 characters.
    const rest = fillFirstScreen(target, sanitizeMailFragment(html), () => ++checks >= 3);
    expect(rest !== null).toBe(split);
    if (rest) {
      expect(target.innerHTML.length).toBeLessThan(whole.innerHTML.length / 2);
      expect(whole.innerHTML.startsWith(target.innerHTML.replace(/(<\/[a-z]+>)+$/, ''))).toBe(true);
      rest();
    }
    expect(target.innerHTML).toBe(whole.innerHTML);
  });

  it('replaces what the target showed before', () => {
    const target = document.createElement('body');
    target.innerHTML = '<p>the previous mail</p>';
    expect(fillFirstScreen(target, sanitizeMailFragment('<p>next</p>'), () => true)).toBeNull();
    expect(target.innerHTML).toBe('<p>next</p>');
  });
});

describe('mails sanitised ahead of their opening', () => {
  const counting = () => {
    const sanitize = vi.fn((html: string) => sanitizeMailFragment(html));
    return { sanitize, bodies: new SanitizedBodies(sanitize) };
  };
  const text = (f: DocumentFragment) => f.textContent;

  it('opening takes the prepared nodes once; a changed body or another message is sanitised then', () => {
    const { sanitize, bodies } = counting();
    bodies.prepare('m1', '<p>one</p>');
    bodies.prepare('m1', '<p>one</p>');
    expect(sanitize).toHaveBeenCalledTimes(1);
    expect(text(bodies.take('m1', '<p>one</p>'))).toBe('one');
    expect(sanitize).toHaveBeenCalledTimes(1);
    expect(bodies.size).toBe(0);
    expect(text(bodies.take('m1', '<p>one</p>'))).toBe('one');
    expect(sanitize).toHaveBeenCalledTimes(2);

    bodies.prepare('m2', '<p>preview</p>');
    expect(text(bodies.take('m2', '<p>the full mail</p>'))).toBe('the full mail');
    expect(text(bodies.take(undefined, '<p>no id</p>'))).toBe('no id');
    expect(sanitize).toHaveBeenCalledTimes(5);
  });

  it('keeps a few bodies and a bounded amount of HTML, dropping the oldest first', () => {
    const { sanitize, bodies } = counting();
    for (let i = 0; i < 12; i += 1) bodies.prepare(`m${i}`, `<p>${i}</p>`);
    expect(bodies.size).toBe(8);
    bodies.take('m11', '<p>11</p>');
    bodies.take('m3', '<p>3</p>');
    expect(sanitize).toHaveBeenCalledTimes(13);

    bodies.prepare('big', `<p>${'y'.repeat(3_000_000)}</p>`);
    bodies.prepare('big2', `<p>${'z'.repeat(3_000_000)}</p>`);
    expect(bodies.size).toBe(1);
    bodies.prepare('huge', `<p>${'h'.repeat(4_100_000)}</p>`);
    expect(bodies.size).toBe(1);
  });
});
