import { defineConfig } from 'vite';

// The split/rebuild command-line tool for cross-checks with the native commands; kept out of dist.
export default defineConfig({
  build: {
    ssr: 'scripts/share-cli.ts',
    outDir: 'build',
    emptyOutDir: true,
    target: 'node20',
    rollupOptions: { output: { entryFileNames: 'share-cli.mjs' } },
  },
});
