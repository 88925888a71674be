// Builds the page into a folder of its own with build settings (VITE_*): the way a test points the page at
// the fake providers, whose port is only known once they run.
import { execFile } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';

const appDir = fileURLToPath(new URL('../../', import.meta.url));

export async function buildPageWith(settings) {
  const outDir = mkdtempSync(join(tmpdir(), 'dorv-page-'));
  await promisify(execFile)('npx', ['vite', 'build', '--outDir', outDir, '--emptyOutDir', '--logLevel', 'error'], {
    cwd: appDir,
    env: { ...process.env, ...settings },
  });
  return outDir;
}
