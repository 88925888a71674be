export type FetchLike = (input: string, init?: RequestInit) => Promise<Response>;

/** One request aborted after `ms`. The abort runs on an ordinary timer, so tests can drive it with fake timers. */
export async function timedFetch(fetchImpl: FetchLike, url: string, init: RequestInit, ms: number): Promise<Response> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), ms);
  try {
    return await fetchImpl(url, { ...init, signal: controller.signal });
  } finally {
    clearTimeout(timer);
  }
}

export const sleep = (ms: number): Promise<void> => new Promise((resolve) => setTimeout(resolve, ms));
