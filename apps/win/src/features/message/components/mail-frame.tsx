import { useEffect, useMemo, useRef } from 'react';
import { fillFirstScreen } from '../model/first-screen-fill';
import { mailDocument } from '../model/mail-document';
import { sanitizedBodies } from '../model/sanitized-bodies';
import { T } from '../texts';

const FIRST_HEIGHT = 300;

/**
 * Where the mail's links point inside the frame. WebKit runs none of the page's listeners in a frame that
 * may run no script, so a click there cannot be caught, and the page's policy keeps the frame from loading
 * the address itself. Each link's address is kept by the page instead, and the link leads the frame to
 * `about:blank#{n}`: the frame's load tells the page which link it was, the kept address goes to the link
 * rules and the mail is put back. Where the page's click listener does run, it catches the click first.
 */
const LINK_PREFIX = 'about:blank#';

type MailFrameProps = {
  html: string;
  /** The message the HTML belongs to: its body may have been sanitised ahead (hover prefetch). */
  bodyKey?: string;
  showImages: boolean;
  dark: boolean;
  /** Every link click inside the mail ends here; the frame itself never navigates. */
  onLink(href: string | null): void;
};

/**
 * Mail HTML, sanitised, in a frame that may run no script, submit no form and open no window. It shares
 * the page's origin only so the page can measure it and catch its link clicks.
 *
 * A long mail is drawn in two steps: the nodes that fill the first screen go in (sanitised on their way
 * unless the mail was sanitised ahead), the frame is sized to them and painted, and the rest follows in the
 * next task, after which the frame takes its whole height. Content only ever grows below what is already on
 * screen, so nothing the user reads moves.
 */
export function MailFrame({ html, bodyKey, showImages, dark, onLink }: MailFrameProps) {
  const frame = useRef<HTMLIFrameElement>(null);
  // The frame's document holds the policy and styles; the mail goes into its body once it has loaded,
  // as sanitised nodes (parsed once, never serialised and parsed again by the frame).
  const doc = useMemo(() => mailDocument('', { showImages, dark }), [showImages, dark]);
  const latest = useRef({ html, bodyKey, doc });
  latest.current = { html, bodyKey, doc };
  const onLinkRef = useRef(onLink);
  onLinkRef.current = onLink;
  /** Cancels the move of a long mail's remaining nodes while it is still waiting for its task. */
  const cancelRest = useRef<(() => void) | null>(null);
  const shown = useRef<{ html: string; doc: string } | null>(null);
  /** The shown mail's link addresses, by the number its links carry. */
  const links = useRef<{ addresses: string[]; routed: WeakSet<Element> }>({ addresses: [], routed: new WeakSet() });
  /** Watches the mail's height: images shown after the text make it taller. */
  const grows = useRef<ResizeObserver | null>(null);

  const dropRest = () => {
    cancelRest.current?.();
    cancelRest.current = null;
  };

  /** The frame's height follows its content: the root element holds every block and float of the mail. */
  const size = () => {
    const element = frame.current;
    const inner = element?.contentDocument;
    // A followed link's passing document keeps the mail's height until the mail is back.
    if (!element || !inner || inner.URL !== 'about:srcdoc') return;
    const root = inner.documentElement;
    const height = Math.ceil(root.getBoundingClientRect().height);
    if (Number.isFinite(height) && height > 0) element.style.height = `${height}px`;
  };

  const routeLinks = (root: ParentNode) => {
    const { addresses, routed } = links.current;
    for (const link of root.querySelectorAll('a[href]')) {
      if (routed.has(link)) continue;
      routed.add(link);
      addresses.push(link.getAttribute('href')!);
      link.setAttribute('href', `${LINK_PREFIX}${addresses.length - 1}`);
    }
  };
  /** The address a link of the shown mail led to (`about:blank#{n}`), or null. */
  const addressOf = (href: string | null) => {
    const n = href?.startsWith(LINK_PREFIX) ? href.slice(LINK_PREFIX.length) : '';
    return /^\d+$/.test(n) ? (links.current.addresses[Number(n)] ?? null) : null;
  };

  /** Puts the mail into the frame's document; `whole`: all at once (the mail put back after a link). */
  const fill = (whole = false) => {
    const element = frame.current;
    const inner = element?.contentDocument;
    // Only into the frame's own document, which carries the mail's policy.
    if (!element || !inner?.body || inner.URL !== 'about:srcdoc') return false;
    dropRest();
    const { html: current, bodyKey: key, doc: shownDoc } = latest.current;
    shown.current = { html: current, doc: shownDoc };
    links.current = { addresses: [], routed: new WeakSet() };
    const screen = element.ownerDocument.defaultView?.innerHeight ?? 800;
    const rest = fillFirstScreen(inner.body, sanitizedBodies.take(key, current), () => !whole && inner.documentElement.getBoundingClientRect().height >= screen);
    routeLinks(inner.body);
    size();
    if (rest) {
      cancelRest.current = afterNextPaint(element.ownerDocument.defaultView ?? window, () => {
        cancelRest.current = null;
        rest();
        routeLinks(inner.body);
        size();
      });
    }
    return true;
  };

  // Another mail in the same frame document (same policy and colours): only the body changes. A new
  // document is filled by its own load.
  useEffect(() => {
    const was = shown.current;
    if (!was || was.doc !== doc || was.html === html) return;
    fill();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- fill reads refs
  }, [html, doc]);

  // A new frame document (or none) never receives the previous one's remaining nodes.
  useEffect(() => dropRest, [doc]);

  // The frame's width changes with the window and the side bar; its height follows the reflowed mail.
  useEffect(() => {
    const element = frame.current;
    if (!element || typeof ResizeObserver === 'undefined') return;
    // The first report gives the width the frame was laid out with (read without forcing a layout).
    let width: number | null = null;
    const observer = new ResizeObserver((entries) => {
      const now = entries[entries.length - 1]?.contentRect.width ?? width;
      const changed = width !== null && now !== width;
      width = now;
      if (changed) size();
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  useEffect(() => () => grows.current?.disconnect(), []);

  const onLoad = () => {
    const element = frame.current;
    const inner = element?.contentDocument;
    if (!element || !inner) return;
    if (inner.URL.startsWith(LINK_PREFIX)) {
      // A followed link: its address goes to the link rules, the mail back into the frame.
      onLinkRef.current(addressOf(inner.URL));
      element.srcdoc = latest.current.doc;
      return;
    }
    const restored = shown.current?.doc === latest.current.doc && shown.current.html === latest.current.html;
    if (!fill(restored)) return;
    const intercept = (e: Event) => {
      const target = e.target as { closest?: (selector: string) => Element | null } | null;
      const link = target?.closest?.('a');
      if (!link) return;
      e.preventDefault();
      e.stopPropagation();
      if (e.type === 'click') onLinkRef.current(addressOf(link.getAttribute('href')));
    };
    inner.addEventListener('click', intercept, true);
    inner.addEventListener('auxclick', intercept, true);
    // Images arrive after the text, each one may make the mail taller: the frame follows its root element
    // (an observer of the page's own, which runs where listeners inside the frame do not).
    grows.current?.disconnect();
    if (typeof ResizeObserver !== 'undefined') {
      grows.current = new ResizeObserver(size);
      grows.current.observe(inner.documentElement);
    }
  };

  return (
    <iframe
      ref={frame}
      title={T.frameTitle}
      sandbox="allow-same-origin"
      srcDoc={doc}
      onLoad={onLoad}
      style={{ height: FIRST_HEIGHT }}
      className="block w-full border-0 bg-transparent"
    />
  );
}

/** Runs `task` in the first task after the next frame is painted; answers its cancellation. */
function afterNextPaint(view: Window, task: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const frameId = view.requestAnimationFrame(() => {
    timer = setTimeout(task, 0);
  });
  return () => {
    view.cancelAnimationFrame(frameId);
    if (timer !== undefined) clearTimeout(timer);
  };
}
