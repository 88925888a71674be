#!/usr/bin/env node
// Runs the page's split-channel code on the command line; the request and answer forms are described in
// share-cli.ts. The TypeScript is bundled into build/share-cli.mjs on first use and whenever a source is
// newer than the bundle (built in a private folder, then moved into place, so parallel runs never see half
// a file).
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, renameSync, rmSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const appDir = fileURLToPath(new URL('../', import.meta.url));
const bundle = join(appDir, 'build', 'share-cli.mjs');

function newestSource() {
  const dirs = ['scripts', 'src/lib', 'src/lib/split-channel'];
  let newest = 0;
  for (const dir of dirs) {
    for (const name of readdirSync(join(appDir, dir))) {
      if (name.endsWith('.ts')) newest = Math.max(newest, statSync(join(appDir, dir, name)).mtimeMs);
    }
  }
  return newest;
}

function build() {
  const vite = join(appDir, 'node_modules', 'vite', 'bin', 'vite.js');
  if (!existsSync(vite)) throw new Error('page dependencies are not installed (npm ci in apps/win)');
  const tmp = mkdtempSync(join(appDir, 'build-cli-'));
  try {
    execFileSync(process.execPath, [vite, 'build', '--config', 'vite.cli.config.ts', '--outDir', tmp, '--logLevel', 'error'], {
      cwd: appDir,
      stdio: ['ignore', 'ignore', 'inherit'],
    });
    renameSync(join(tmp, 'share-cli.mjs'), bundle);
  } finally {
    rmSync(tmp, { recursive: true, force: true });
  }
}

try {
  if (!existsSync(bundle) || statSync(bundle).mtimeMs < newestSource()) build();
} catch (e) {
  process.stdout.write(`${JSON.stringify({ error: `share-cli: ${e instanceof Error ? e.message : String(e)}` })}\n`);
  process.exit(2);
}
await import(pathToFileURL(bundle).href);
