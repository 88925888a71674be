// The fake providers and product API (build/dorv-fake-providers) for the browser tests; null when not built.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const build = resolve(process.env.DORV_BUILD_DIR ?? fileURLToPath(new URL('../../../../build', import.meta.url)));
export const fakeProgram = join(build, 'dorv-fake-providers');

export async function startFakeServer() {
  if (!existsSync(fakeProgram)) return null;
  const child = spawn(fakeProgram, [], { stdio: ['ignore', 'pipe', 'inherit'] });
  const url = await new Promise((done, fail) => {
    let out = '';
    const timer = setTimeout(() => fail(new Error('fake server did not start')), 20_000);
    child.stdout.on('data', (c) => {
      out += c;
      const m = out.match(/listening on (http:\/\/\S+)/);
      if (m) {
        clearTimeout(timer);
        done(m[1]);
      }
    });
  });
  return {
    url,
    requests: async () => (await fetch(`${url}/_fake/requests`)).json(),
    close: () => new Promise((done) => (child.once('exit', done), child.kill('SIGTERM'))),
  };
}
