import { useEffect, useMemo, useRef, useState } from 'react';
import { mailDocument } from '../model/mail-document';
import { sanitizeMailFragment } from '../model/sanitize';
import { T } from '../texts';

const FIRST_HEIGHT = 300;

type MailFrameProps = {
  html: string;
  showImages: boolean;
  dark: boolean;
  /** Every link click inside the mail ends here; the frame itself never navigates. */
  onLink(href: string | null): void;
};

/**
 * Mail HTML, sanitised, in a frame that may run no script, submit no form and open no window. It shares
 * the page's origin only so the page can measure it and catch its link clicks.
 */
export function MailFrame({ html, showImages, dark, onLink }: MailFrameProps) {
  const frame = useRef<HTMLIFrameElement>(null);
  const [height, setHeight] = useState(FIRST_HEIGHT);
  // The frame's document holds the policy and styles; the mail goes into its body once it has loaded,
  // as sanitised nodes (parsed once here, never serialised and parsed again by the frame).
  const doc = useMemo(() => mailDocument('', { showImages, dark }), [showImages, dark]);
  const htmlRef = useRef(html);
  htmlRef.current = html;
  const docRef = useRef(doc);
  docRef.current = doc;
  const onLinkRef = useRef(onLink);
  onLinkRef.current = onLink;

  useEffect(() => setHeight(FIRST_HEIGHT), [doc, html]);

  const fill = () => {
    const inner = frame.current?.contentDocument;
    if (!inner?.body) return null;
    inner.body.replaceChildren(inner.adoptNode(sanitizeMailFragment(htmlRef.current)));
    return inner;
  };
  // Another mail in the same frame document (same policy and colours): only the body changes. A new
  // document is filled by its own load.
  const shown = useRef<{ html: string; doc: string } | null>(null);
  useEffect(() => {
    const was = shown.current;
    if (!was || was.doc !== doc || was.html === html) return;
    shown.current = { html, doc };
    if (fill()) measure();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- fill and measure read refs
  }, [html, doc]);

  const measure = () => {
    const inner = frame.current?.contentDocument;
    if (!inner?.documentElement) return;
    const measured = inner.documentElement.scrollHeight;
    if (Number.isFinite(measured) && measured > 0) setHeight(measured);
  };

  const onLoad = () => {
    const inner = fill();
    if (!inner) return;
    shown.current = { html: htmlRef.current, doc: docRef.current };
    measure();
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
  };

  return (
    <iframe
      ref={frame}
      title={T.frameTitle}
      sandbox="allow-same-origin"
      srcDoc={doc}
      onLoad={onLoad}
      style={{ height }}
      className="block w-full border-0 bg-transparent"
    />
  );
}
