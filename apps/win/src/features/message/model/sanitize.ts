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
