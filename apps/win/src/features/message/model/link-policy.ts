/** What a click on a link inside a mail (or an unsubscribe address) may do. */
export type LinkAction = { kind: 'external'; url: string } | { kind: 'compose'; to: string; subject: string } | { kind: 'drop' };

/**
 * http and https leave through the system browser, mailto opens the compose window, everything else
 * (javascript:, data:, file:, relative addresses, custom schemes) is dropped.
 */
export function linkAction(href: string | null | undefined): LinkAction {
  if (!href) return { kind: 'drop' };
  let url: URL;
  try {
    url = new URL(href.trim());
  } catch {
    return { kind: 'drop' };
  }
  if (url.protocol === 'http:' || url.protocol === 'https:') return { kind: 'external', url: url.href };
  if (url.protocol === 'mailto:') {
    let to: string;
    try {
      to = decodeURIComponent(url.pathname).replace(/[\r\n]/g, '');
    } catch {
      return { kind: 'drop' };
    }
    const subject = (url.searchParams.get('subject') ?? '').replace(/[\r\n]/g, ' ');
    return { kind: 'compose', to, subject };
  }
  return { kind: 'drop' };
}
