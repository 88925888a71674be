// Builds the journey bundle (mail-journey-entry.ts: the send pipeline and the inbox loader for one user per
// page) into a folder with an index.html, for a browser to load from a static server.
import { mkdirSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';

const appDir = fileURLToPath(new URL('../../', import.meta.url));

export async function buildMailJourneyBundle(outDir = `${appDir}build/e2e`) {
  mkdirSync(outDir, { recursive: true });
  await build({
    root: appDir,
    configFile: false,
    logLevel: 'error',
    // Library builds leave this to the user; the page's own build sets it.
    define: { 'process.env.NODE_ENV': '"production"' },
    build: {
      outDir,
      emptyOutDir: true,
      target: 'es2022',
      lib: { entry: 'tests/e2e/mail-journey-entry.ts', formats: ['es'], fileName: () => 'mail-journey.js' },
    },
  });
  writeFileSync(`${outDir}/index.html`, '<!doctype html><meta charset="utf-8"><title>mail journey</title><script type="module" src="/mail-journey.js"></script>');
  return outDir;
}
