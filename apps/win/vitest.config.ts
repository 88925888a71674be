import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

// Logic tests (*.test.ts) run in Node; component tests (*.test.tsx) run in jsdom with Testing Library and the
// recording fake bridge installed, so components see the desktop setting unless a test removes the bridge.
export default defineConfig({
  plugins: [react()],
  test: {
    testTimeout: 60_000,
    projects: [
      {
        extends: true,
        test: { name: 'logic', include: ['src/**/__tests__/**/*.test.ts'], environment: 'node' },
      },
      {
        extends: true,
        test: {
          name: 'components',
          include: ['src/**/__tests__/**/*.test.tsx'],
          environment: 'jsdom',
          setupFiles: ['src/testing/setup-components.ts'],
        },
      },
    ],
  },
});
