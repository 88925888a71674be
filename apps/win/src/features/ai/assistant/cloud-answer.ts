import { productApiUrl } from '../../../lib/api/product-api';
import { parseSseData, readLines } from '../client/stream-lines';

export const CLOUD_TEXTS = {
  tooMany: 'Too many requests. Please wait a moment.',
  notAvailable: 'Product help is not available right now.',
  trouble: 'Having trouble connecting. Please try again.',
  offline: 'Check your connection and try again.',
} as const;

const MAX_CLOUD_ANSWER_CHARS = 20_000;

/**
 * A product-help answer from the product's API server. The request carries the user's question text and
 * nothing else: no mail, no earlier answer. `onText` receives the accumulated text while it streams; the
 * result is the final text, or null when the caller aborted.
 */
export async function askProductHelp(query: string, onText: (text: string) => void, signal: AbortSignal, base?: string): Promise<string | null> {
  const url = productApiUrl('lumoChat', {}, base);
  if (!url.ok) return CLOUD_TEXTS.trouble;
  try {
    const response = await fetch(url.value, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ messages: [{ role: 'user', content: query }] }),
      credentials: 'omit',
      redirect: 'error',
      signal,
    });
    if (response.status === 429) return CLOUD_TEXTS.tooMany;
    if (response.status === 501) return CLOUD_TEXTS.notAvailable;
    if (!response.ok) return CLOUD_TEXTS.trouble;
    if (!response.body) return '';
    let text = '';
    await readLines(response.body, (line) => {
      const event = parseSseData(line) as { text?: unknown } | undefined;
      if (typeof event?.text !== 'string' || event.text === '' || text.length >= MAX_CLOUD_ANSWER_CHARS) return;
      text += event.text;
      onText(text);
    });
    return text;
  } catch {
    return signal.aborted ? null : CLOUD_TEXTS.offline;
  }
}
