/** Text moved between two checks of whether the first screen is full. */
const BATCH_CHARS = 2_000;

/**
 * Containers whose later children never move the earlier ones: plain block flow. Tables (column widths
 * follow every row) and anything styled into another layout stay whole.
 */
const SPLITTABLE = new Set(['DIV', 'BLOCKQUOTE', 'UL', 'OL', 'DL']);
const OTHER_LAYOUT = /display|position|float|column|flex|grid/i;

function splittable(node: Node): node is Element {
  if (node.nodeType !== Node.ELEMENT_NODE) return false;
  const element = node as Element;
  return SPLITTABLE.has(element.tagName.toUpperCase()) && !OTHER_LAYOUT.test(element.getAttribute('style') ?? '');
}

/**
 * Moves `nodes` into `target` in document order until `full()` answers true (asked after every 2,000
 * characters of text), so the first screen of a long mail can be drawn before the rest is laid out. A large
 * plain container is entered rather than moved whole: its copy goes in first and its children follow.
 *
 * Answers null when everything was moved, else the function that moves the rest; afterwards `target` holds
 * the same tree as moving all of `nodes` at once would have given.
 */
export function fillFirstScreen(target: Element, nodes: DocumentFragment, full: () => boolean): (() => void) | null {
  target.replaceChildren();
  // Each level pairs a container being emptied with its copy in the target; the first is `nodes` itself.
  const levels: Array<{ from: ParentNode & Node; to: ParentNode & Node }> = [{ from: nodes, to: target }];
  let batch = 0;
  for (;;) {
    const level = levels[levels.length - 1]!;
    const node = level.from.firstChild;
    if (!node) {
      levels.pop();
      if (levels.length === 0) return null;
      level.from.parentNode?.removeChild(level.from);
      continue;
    }
    const size = node.textContent?.length ?? 0;
    if (size > BATCH_CHARS && splittable(node)) {
      const copy = node.cloneNode(false) as Element;
      level.to.appendChild(copy);
      levels.push({ from: node, to: copy });
      continue;
    }
    level.to.appendChild(node);
    batch += size;
    if (batch >= BATCH_CHARS) {
      batch = 0;
      if (full()) break;
    }
  }
  return () => {
    const range = target.ownerDocument.createRange();
    while (levels.length > 0) {
      const { from, to } = levels.pop()!;
      range.selectNodeContents(from);
      to.appendChild(range.extractContents());
      if (levels.length > 0) from.parentNode?.removeChild(from);
    }
  };
}
