/** The content-security policy of the mail frame: nothing loads but inline styles and, on request, images. */
export function mailFramePolicy(showImages: boolean): string {
  return ["default-src 'none'", "style-src 'unsafe-inline'", showImages ? 'img-src https: data:' : 'img-src data:'].join('; ');
}

const escapeAttr = (s: string) => s.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');

/** A complete document around already sanitised HTML, in the page's light or dark colours. */
export function mailDocument(sanitisedHtml: string, options: { showImages: boolean; dark: boolean }): string {
  const { dark } = options;
  const text = dark ? '#e5e7eb' : '#111';
  const background = dark ? '#1a1a2e' : 'transparent';
  const link = dark ? '#60a5fa' : '#2563eb';
  return `<!DOCTYPE html><html><head><meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="${escapeAttr(mailFramePolicy(options.showImages))}">
<meta name="viewport" content="width=device-width, initial-scale=1">
<style>
html{color-scheme:${dark ? 'dark' : 'light'}}
body{font-family:system-ui,-apple-system,'Segoe UI',Roboto,sans-serif;font-size:14px;line-height:1.5;color:${text};background:${background};margin:0;padding:8px;overflow-wrap:anywhere;word-wrap:break-word}
img{max-width:100%;height:auto}
a{color:${link}}
table{max-width:100%;border-collapse:collapse}
td,th{padding:4px}
blockquote{margin:0 0 0 8px;padding-left:8px;border-left:2px solid ${dark ? '#374151' : '#d1d5db'}}
pre{white-space:pre-wrap}
</style></head><body>${sanitisedHtml}</body></html>`;
}
