// The fake Gmail and Graph of tests/fakes for browser tests: starts the program, adds mailboxes, reads them,
// and routes a browser context's calls to the real provider hosts to it.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const FAKE_PROVIDERS_PATH =
  join(resolve(process.env.DORV_BUILD_DIR ?? fileURLToPath(new URL('../../../../build', import.meta.url))), 'dorv-fake-providers');

export async function startFakeProviders() {
  if (!existsSync(FAKE_PROVIDERS_PATH)) throw new Error(`fake providers not built: ${FAKE_PROVIDERS_PATH} (run make native)`);
  const child = spawn(FAKE_PROVIDERS_PATH, ['--port', '0', '--messages', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const origin = await new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error('fake providers did not start within 20 s')), 20_000);
    child.stdout.on('data', (chunk) => {
      text += chunk;
      const m = /listening on (\S+)/.exec(text);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.on('exit', (code) => reject(new Error(`fake providers exited with ${code}`)));
  });
  const mailBase = `${origin}/mail`;
  return {
    origin,
    mailBase,
    async addAccount(provider, email, token) {
      const r = await fetch(`${origin}/mail/_accounts`, { method: 'POST', body: JSON.stringify({ provider, email, token }) });
      if (!r.ok) throw new Error(`add account failed: ${r.status}`);
    },
    async mailbox(email) {
      const r = await fetch(`${origin}/mail/_mailbox?email=${encodeURIComponent(email)}`);
      return r.ok ? r.json() : [];
    },
    /** Sends the context's requests to the real Gmail and Graph hosts to the fake instead. */
    async route(context) {
      await context.route(/^https:\/\/(gmail\.googleapis\.com|graph\.microsoft\.com)\//, async (route) => {
        const url = new URL(route.request().url());
        try {
          const response = await route.fetch({ url: `${mailBase}${url.pathname}${url.search}` });
          await route.fulfill({ response });
        } catch {
          // The page's background work may still be asking when a test closes its context: nobody waits for
          // that answer any more. Any other failure reaches the page as a failed request.
          await route.abort().catch(() => undefined);
        }
      });
    },
    close: () =>
      new Promise((resolve) => {
        if (child.exitCode !== null) return resolve();
        child.once('exit', () => resolve());
        child.kill('SIGTERM');
      }),
  };
}
