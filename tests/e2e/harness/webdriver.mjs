// A small W3C WebDriver client over fetch (Node 20): just what the journeys use. Every wait is bounded and
// polls a condition, so a busy machine slows a journey down instead of failing it.
const ELEMENT = 'element-6066-11e4-a5aa-4df7c4c3b8a2';

export class WebDriverError extends Error {}

export class Driver {
  /** @param {string} base  WebKitWebDriver's address, e.g. http://127.0.0.1:4444 */
  constructor(base, sessionId) {
    this.base = base;
    this.sessionId = sessionId;
  }

  static async session(base, capabilities, timeoutMs = 60_000) {
    const value = await call(base, 'POST', '/session', { capabilities: { alwaysMatch: capabilities } }, timeoutMs);
    return new Driver(base, value.sessionId);
  }

  cmd(method, path, body) {
    return call(this.base, method, `/session/${this.sessionId}${path}`, body);
  }

  url() {
    return this.cmd('GET', '/url');
  }
  pathname() {
    return this.url().then((u) => new URL(u).pathname);
  }
  navigate(url) {
    return this.cmd('POST', '/url', { url });
  }
  /** Runs `script` (a function body; `arguments` holds args) in the page and answers its value. */
  execute(script, args = []) {
    return this.cmd('POST', '/execute/sync', { script, args });
  }
  async find(using, value) {
    const found = await this.cmd('POST', '/elements', { using, value });
    return found.map((e) => e[ELEMENT] ?? Object.values(e)[0]);
  }
  click(id) {
    return this.cmd('POST', `/element/${id}/click`, {});
  }
  text(id) {
    return this.cmd('GET', `/element/${id}/text`);
  }
  /** Types `text` into the element, as keystrokes. */
  type(id, text) {
    return this.cmd('POST', `/element/${id}/value`, { text });
  }
  /** A mouse click at the point (x, y) of the page's viewport, as the user's pointer gives it: it also reaches frames no script of the page runs in. */
  clickAt(x, y) {
    const pointer = [{ type: 'pointerMove', x: Math.round(x), y: Math.round(y), origin: 'viewport' }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }];
    return this.cmd('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: pointer }] });
  }
  /** PNG bytes of the window's page. */
  async screenshot() {
    return Buffer.from(await this.cmd('GET', '/screenshot'), 'base64');
  }
  close() {
    return call(this.base, 'DELETE', `/session/${this.sessionId}`).catch(() => undefined);
  }

  /** Waits until `probe()` answers something truthy and answers it; fails with `what` after `timeoutMs`. */
  async waitFor(what, probe, timeoutMs = 30_000) {
    const deadline = Date.now() + timeoutMs;
    let last;
    for (;;) {
      try {
        const value = await probe();
        if (value) return value;
      } catch (e) {
        last = e;
      }
      if (Date.now() > deadline) throw new WebDriverError(`timed out waiting for ${what}${last ? ` (last error: ${last.message})` : ''}`);
      await new Promise((r) => setTimeout(r, 200));
    }
  }

  /** The text content of every element matching `css` (WebDriver's own text skips clipped text). */
  texts(css) {
    return this.execute('return Array.from(document.querySelectorAll(arguments[0]), (e) => e.textContent);', [css]);
  }

  /** Waits until an element matching `css` holds `text`. */
  waitForText(css, text, timeoutMs) {
    return this.waitFor(`${css} with "${text}"`, async () => (await this.texts(css)).some((t) => t.includes(text)), timeoutMs);
  }
}

async function call(base, method, path, body, timeoutMs = 30_000) {
  const response = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeoutMs),
  });
  const json = await response.json().catch(() => ({}));
  if (!response.ok || (json.value && json.value.error)) {
    const v = json.value ?? {};
    throw new WebDriverError(`${method} ${path}: ${v.error ?? response.status} ${v.message ?? ''}`.trim());
  }
  return json.value;
}
