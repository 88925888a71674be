import { defineConfig } from 'vite';

// A browser bundle of the split benchmark for bench/page/split-bench.mjs; kept out of dist.
export default defineConfig({
  build: {
    outDir: 'build/bench',
    emptyOutDir: true,
    target: 'es2022',
    lib: { entry: 'scripts/split-bench-entry.ts', formats: ['es'], fileName: () => 'split-bench.js' },
  },
});
