import tailwindcss from '@tailwindcss/vite';
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vite';

// The view harness of the browser tests and the page bench (tests/e2e/harness); kept out of dist.
export default defineConfig({
  root: 'tests/e2e/harness',
  base: '/',
  plugins: [react(), tailwindcss()],
  build: { outDir: '../../../build/harness', emptyOutDir: true, target: 'es2022' },
  logLevel: 'warn',
});
