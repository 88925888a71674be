import { sanitizeMailNodes } from './sanitize';

/** Text moved between two checks of whether the first screen is full. */
const BATCH_CHARS = 2_000;

const HTML_NAMESPACE = 'http://www.w3.org/1999/xhtml';

/**
 * Containers whose later children never move the earlier ones: plain block flow. Tables (column widths
 * follow every row) and anything styled into another layout stay whole.
 */
const SPLITTABLE = new Set(['DIV', 'BLOCKQUOTE', 'UL', 'OL', 'DL']);
const OTHER_LAYOUT = /display|position|float|column|flex|grid/i;

/**
 * A mail's nodes on their way into the frame: sanitised already (ahead of the opening), or only parsed
 * (`parseMailHtml`), in which case each part is sanitised as it leaves for the frame.
 */
export type MailNodes = { nodes: ParentNode & Node; sanitised: boolean };

type Clean = (nodes: DocumentFragment) => DocumentFragment;
const alreadyClean: Clean = (nodes) => nodes;

/**
 * The sanitised, empty copy of `node` when it is a plain block container whose children may go in one
 * after the other, else null (it then goes in whole).
 */
function splitCopy(node: Node, clean: Clean): Element | null {
  if (node.nodeType !== Node.ELEMENT_NODE) return null;
  const element = node as Element;
  // With an element child, the sanitiser judges the container by its tag and attributes alone (it drops an
  // element without one whose text reads as markup), so its empty copy is judged the same way.
  if (element.namespaceURI !== HTML_NAMESPACE || !SPLITTABLE.has(element.tagName) || !element.firstElementChild) return null;
  const shell = (element.ownerDocument ?? document).createDocumentFragment();
  shell.appendChild(element.cloneNode(false));
  const copy = clean(shell);
  const only = copy.firstChild;
  if (!only || only.nextSibling || only.nodeType !== Node.ELEMENT_NODE || (only as Element).tagName !== element.tagName) return null;
  return OTHER_LAYOUT.test((only as Element).getAttribute('style') ?? '') ? null : (only as Element);
}

/**
 * Moves a mail's nodes into `target` in document order until `full()` answers true (asked after every
 * 2,000 characters of text), so the first screen of a long mail is drawn before the rest is laid out and,
 * for a mail not sanitised ahead, before the rest is sanitised. A large plain container is entered rather
 * than moved whole: its copy goes in first and its children follow. Nodes not sanitised yet go through the
 * sanitiser in batches on their way: none of them ever reaches `target` itself.
 *
 * Answers null when everything was moved, else the function that moves the rest; afterwards `target` holds
 * the same tree as moving all of the sanitised mail at once would have given.
 */
export function fillFirstScreen(target: Element, mail: MailNodes, full: () => boolean): (() => void) | null {
  target.replaceChildren();
  const clean = mail.sanitised ? alreadyClean : sanitizeMailNodes;
  const source = mail.nodes.ownerDocument ?? document;
  // Each level pairs a container being emptied with its copy in the target; the first is the mail itself.
  const levels: Array<{ from: ParentNode & Node; to: ParentNode & Node }> = [{ from: mail.nodes, to: target }];
  let pending = source.createDocumentFragment();
  const flush = (to: ParentNode & Node) => {
    if (!pending.hasChildNodes()) return;
    to.appendChild(clean(pending));
    pending = source.createDocumentFragment();
  };
  let batch = 0;
  for (;;) {
    const level = levels[levels.length - 1]!;
    const node = level.from.firstChild;
    if (!node) {
      flush(level.to);
      levels.pop();
      if (levels.length === 0) return null;
      level.from.parentNode?.removeChild(level.from);
      continue;
    }
    const size = node.textContent?.length ?? 0;
    const copy = size > BATCH_CHARS ? splitCopy(node, clean) : null;
    if (copy) {
      flush(level.to);
      level.to.appendChild(copy);
      levels.push({ from: node as Element, to: copy });
      continue;
    }
    pending.appendChild(node);
    batch += size;
    if (batch >= BATCH_CHARS) {
      flush(level.to);
      batch = 0;
      if (full()) break;
    }
  }
  return () => {
    const range = source.createRange();
    while (levels.length > 0) {
      const { from, to } = levels.pop()!;
      range.selectNodeContents(from);
      to.appendChild(clean(range.extractContents()));
      if (levels.length > 0) from.parentNode?.removeChild(from);
    }
  };
}
