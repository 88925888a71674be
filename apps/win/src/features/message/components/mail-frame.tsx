import { useEffect, useMemo, useRef } from 'react';
import { fillFirstScreen } from '../model/first-screen-fill';
import { mailDocument } from '../model/mail-document';
import { sanitizedBodies } from '../model/sanitized-bodies';
import { T } from '../texts';

const FIRST_HEIGHT = 300;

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

  const dropRest = () => {
    cancelRest.current?.();
    cancelRest.current = null;
  };

  /** The frame's height follows its content: the root element holds every block and float of the mail. */
  const size = () => {
    const element = frame.current;
    const root = element?.contentDocument?.documentElement;
    if (!element || !root) return;
    const height = Math.ceil(root.getBoundingClientRect().height);
    if (Number.isFinite(height) && height > 0) element.style.height = `${height}px`;
  };

  const fill = () => {
    const element = frame.current;
    const inner = element?.contentDocument;
    if (!element || !inner?.body) return false;
    dropRest();
    const { html: current, bodyKey: key, doc: shownDoc } = latest.current;
    shown.current = { html: current, doc: shownDoc };
    const screen = element.ownerDocument.defaultView?.innerHeight ?? 800;
    const rest = fillFirstScreen(inner.body, sanitizedBodies.take(key, current), () => inner.documentElement.getBoundingClientRect().height >= screen);
    size();
    if (rest) {
      cancelRest.current = afterNextPaint(element.ownerDocument.defaultView ?? window, () => {
        cancelRest.current = null;
        rest();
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

  const onLoad = () => {
    if (!fill()) return;
    const inner = frame.current!.contentDocument!;
    const intercept = (e: Event) => {
      const target = e.target as { closest?: (selector: string) => Element | null } | null;
      const link = target?.closest?.('a');
      if (!link) return;
      e.preventDefault();
      e.stopPropagation();
      if (e.type === 'click') onLinkRef.current(link.getAttribute('href'));
    };
    inner.addEventListener('click', intercept, true);
    inner.addEventListener('auxclick', intercept, true);
    // Shown images arrive after the text: each one that loads may make the mail taller.
    inner.addEventListener('load', size, true);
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
