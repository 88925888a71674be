import react from '@vitejs/plugin-react';
import { defineConfig } from 'vite';

export default defineConfig({
  plugins: [react()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // Fonts stay separate files under /assets so the page never asks a font host.
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        // The libraries change less often than the page: one shared bundle, preloaded by index.html.
        manualChunks: (id: string) => (id.includes('/node_modules/') && !id.endsWith('.css') ? 'vendor' : undefined),
      },
    },
  },
});
