import { mkdirSync } from 'node:fs';
import { defineConfig } from 'vite';

mkdirSync('build', { recursive: true });

// The split/rebuild command-line tool for cross-checks with the native commands; kept out of dist.
// scripts/share-cli.mjs runs it (and builds it when needed).
export default defineConfig({
  build: {
    ssr: 'scripts/share-cli.ts',
    outDir: 'build',
    emptyOutDir: false,
    target: 'node20',
    rollupOptions: { output: { entryFileNames: 'share-cli.mjs' } },
  },
});
