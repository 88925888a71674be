import { useEffect, useMemo, useRef, useState } from 'react';
import { mailDocument } from '../model/mail-document';
import { sanitizeMailHtml } from '../model/sanitize';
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
  const doc = useMemo(() => mailDocument(sanitizeMailHtml(html), { showImages, dark }), [html, showImages, dark]);
  const onLinkRef = useRef(onLink);
  onLinkRef.current = onLink;

  useEffect(() => setHeight(FIRST_HEIGHT), [doc]);

  const onLoad = () => {
    const inner = frame.current?.contentDocument;
    if (!inner?.documentElement) return;
    const measured = inner.documentElement.scrollHeight;
    if (Number.isFinite(measured) && measured > 0) setHeight(measured);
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
