import tailwindcss from '@tailwindcss/vite';
import react from '@vitejs/plugin-react';
import { defineConfig, loadEnv, type Plugin } from 'vite';

const DEFAULT_SERVER_URL = 'https://api.dorv.io';

/** The security policy names the product's API server that this build talks to. */
function apiOriginInPolicy(serverUrl: string): Plugin {
  return {
    name: 'dorv-api-origin-in-policy',
    transformIndexHtml: (html) => html.replace('%DORV_API_ORIGIN%', new URL(serverUrl).origin),
  };
}

export default defineConfig(({ mode }) => {
  const env = loadEnv(mode, process.cwd(), 'VITE_');
  return {
    plugins: [react(), tailwindcss(), apiOriginInPolicy(env.VITE_SERVER_URL || DEFAULT_SERVER_URL)],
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
  };
});
