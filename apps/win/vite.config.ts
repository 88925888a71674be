import tailwindcss from '@tailwindcss/vite';
import react from '@vitejs/plugin-react';
import { defineConfig, loadEnv, type Plugin } from 'vite';
import { connectSources, readAddresses } from './src/lib/addresses';

const FRAMEWORK = /\/node_modules\/(react|react-dom|scheduler|react-router|cookie|set-cookie-parser|@tanstack\/(react-query|query-core)|zustand|use-sync-external-store)\/.*\.[cm]?js$/;

/** The security policy names the servers this build talks to: the product's API server and the providers. */
function addressesInPolicy(sources: string[]): Plugin {
  return {
    name: 'dorv-addresses-in-policy',
    transformIndexHtml: (html) => html.replace('%DORV_CONNECT_SOURCES%', sources.join(' ')),
  };
}

export default defineConfig(({ mode }) => {
  const env = loadEnv(mode, process.cwd(), 'VITE_');
  return {
    plugins: [react(), tailwindcss(), addressesInPolicy(connectSources(readAddresses(env)))],
    build: {
      outDir: 'dist',
      emptyOutDir: true,
      target: 'es2022',
      // Fonts stay separate files under /assets so the page never asks a font host.
      assetsInlineLimit: 0,
      rollupOptions: {
        output: {
          // The framework every route needs changes less often than the page: one shared bundle, preloaded by
          // index.html. The other libraries (editor, dialogs, sanitizer, emoji catalogue...) go with the code that
          // uses them, so the first render does not wait for them.
          manualChunks: (id: string) => (FRAMEWORK.test(id) ? 'vendor' : undefined),
        },
      },
    },
  };
});
