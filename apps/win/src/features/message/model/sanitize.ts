import DOMPurify from 'dompurify';

export const ALLOWED_TAGS = [
  'p', 'br', 'b', 'i', 'u', 'em', 'strong', 'a', 'ul', 'ol', 'li', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6',
  'blockquote', 'pre', 'code', 'img', 'table', 'thead', 'tbody', 'tr', 'th', 'td', 'div', 'span', 'hr',
  'sup', 'sub', 'dl', 'dt', 'dd',
];
export const ALLOWED_ATTR = ['href', 'src', 'alt', 'title', 'class', 'style', 'width', 'height', 'colspan', 'rowspan', 'align', 'valign'];
export const FORBID_TAGS = ['script', 'iframe', 'object', 'embed', 'form', 'input', 'textarea', 'select', 'button'];
export const FORBID_ATTR = [
  'onclick', 'onerror', 'onload', 'onmouseover', 'onfocus', 'onblur', 'onsubmit', 'onkeydown', 'onkeyup',
  'onkeypress', 'onchange', 'onmouseenter', 'onmouseleave', 'ontouchstart',
];

/** Links keep only addresses that can leave the page on purpose; images keep network and inline data sources. */
const SAFE_URI = /^(?:https?:|mailto:|data:image\/(?:png|gif|jpe?g|webp);|#)/i;

let purifier: ReturnType<typeof DOMPurify> | null = null;

function instance(): ReturnType<typeof DOMPurify> {
  if (purifier) return purifier;
  purifier = DOMPurify(window);
  purifier.addHook('uponSanitizeAttribute', (_node, data) => {
    if ((data.attrName === 'href' || data.attrName === 'src') && !SAFE_URI.test(data.attrValue.trim())) {
      data.keepAttr = false;
    }
  });
  return purifier;
}

const CONFIG = {
  ALLOWED_TAGS,
  ALLOWED_ATTR,
  FORBID_TAGS,
  FORBID_ATTR,
  // The text of a removed control (a button's caption, a field's value) would read as stray words.
  ADD_FORBID_CONTENTS: ['button', 'textarea', 'select', 'option', 'object', 'embed', 'iframe'],
  ALLOW_DATA_ATTR: false,
  ALLOW_ARIA_ATTR: false,
  USE_PROFILES: false as const,
  WHOLE_DOCUMENT: false,
};

/**
 * Mail HTML reduced to the allowed tags and attributes: no scripts, frames, forms, event handlers, data
 * attributes, SVG or MathML, and no link or image address other than http, https, mailto or inline images.
 */
export function sanitizeMailHtml(html: string): string {
  return instance().sanitize(html, { ...CONFIG, RETURN_TRUSTED_TYPE: false }) as string;
}

/**
 * The same, as nodes ready to be moved into the mail frame's document: the HTML is parsed once, and
 * never serialised again only to be parsed a second time by the frame.
 */
export function sanitizeMailFragment(html: string): DocumentFragment {
  return instance().sanitize(html, { ...CONFIG, RETURN_DOM_FRAGMENT: true }) ?? document.createDocumentFragment();
}

/**
 * Mail HTML parsed exactly as the sanitiser parses it, into an inert document (no script runs, nothing
 * loads), but not sanitised: a long mail is then sanitised a part at a time with `sanitizeMailNodes`, the
 * first screen before the rest. No node of it may enter a shown document any other way.
 */
export function parseMailHtml(html: string): HTMLElement {
  const doc = new DOMParser().parseFromString(html, 'text/html');
  // A frameset page has no body: the sanitiser then answers nothing.
  const body = doc.getElementsByTagName('body')[0] ?? doc.createElement('body');
  // The parser drops leading white space before the body's first node; the sanitiser puts it back.
  const leading = /^[\r\n\t ]+/.exec(html)?.[0];
  if (leading && body.isConnected) body.insertBefore(doc.createTextNode(leading), body.firstChild);
  return body;
}

/**
 * Sanitised copies of `nodes`, taken out of a mail parsed by `parseMailHtml`: the same checks in the same
 * place (children of a body) as `sanitizeMailFragment` applies to the whole mail, so the parts of a mail
 * sanitised one after the other add up to the same nodes.
 */
export function sanitizeMailNodes(nodes: DocumentFragment): DocumentFragment {
  return instance().sanitize(nodes, { ...CONFIG, RETURN_DOM_FRAGMENT: true }) ?? document.createDocumentFragment();
}
