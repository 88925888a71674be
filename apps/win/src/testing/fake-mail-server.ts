import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

/** The fake providers program built by `make native` (in `DORV_BUILD_DIR` when set). */
// Component tests run under jsdom, where a module's own address is not a file address: the build folder is
// then found from the page folder that vitest runs in.
const here = new URL('../../../../build', import.meta.url);
const buildDir = process.env.DORV_BUILD_DIR ?? (here.protocol === 'file:' ? fileURLToPath(here) : resolve(process.cwd(), '../../build'));
export const FAKE_PROVIDERS_PATH = join(resolve(buildDir), 'dorv-fake-providers');

export type StoredMail = {
  id: string;
  from: string;
  to: string[];
  subject: string;
  labels: string[];
  categories: string[];
  headers: Array<{ name: string; value: string }>;
  raw: string;
};

export type FakeMailServer = {
  origin: string;
  /** The page's base address for both Gmail and Graph (the fake serves them under /mail). */
  mailBase: string;
  addAccount(provider: 'gmail' | 'outlook', email: string, token: string): Promise<void>;
  mailbox(email: string): Promise<StoredMail[]>;
  close(): Promise<void>;
};

/** Starts the fake providers on a free port of 127.0.0.1 and waits for its address. */
export async function startFakeMailServer(): Promise<FakeMailServer> {
  if (!existsSync(FAKE_PROVIDERS_PATH)) throw new Error(`fake providers not built: ${FAKE_PROVIDERS_PATH} (run make native)`);
  const child: ChildProcess = spawn(FAKE_PROVIDERS_PATH, ['--port', '0', '--messages', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const origin = await new Promise<string>((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error('fake providers did not start within 20 s')), 20_000);
    child.stdout!.on('data', (chunk: Buffer) => {
      text += chunk.toString();
      const m = /listening on (\S+)/.exec(text);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]!);
      }
    });
    child.on('exit', (code) => reject(new Error(`fake providers exited with ${code}`)));
  });
  return {
    origin,
    mailBase: `${origin}/mail`,
    async addAccount(provider, email, token) {
      const r = await fetch(`${origin}/mail/_accounts`, { method: 'POST', body: JSON.stringify({ provider, email, token }) });
      if (!r.ok) throw new Error(`add account failed: ${r.status}`);
    },
    async mailbox(email) {
      const r = await fetch(`${origin}/mail/_mailbox?email=${encodeURIComponent(email)}`);
      if (!r.ok) throw new Error(`mailbox failed: ${r.status}`);
      return (await r.json()) as StoredMail[];
    },
    close: () =>
      new Promise<void>((resolve) => {
        if (child.exitCode !== null) return resolve();
        child.once('exit', () => resolve());
        child.kill('SIGTERM');
      }),
  };
}
