import '@fontsource/outfit/latin-300.css';
import '@fontsource/outfit/latin-400.css';
import '@fontsource/outfit/latin-500.css';
import '@fontsource/outfit/latin-600.css';
import '@fontsource/outfit/latin-700.css';
import '@fontsource/outfit/latin-800.css';
import '@fontsource/outfit/latin-900.css';
import '@fontsource/dm-mono/latin-300.css';
import '@fontsource/dm-mono/latin-400.css';
import '@fontsource/dm-mono/latin-500.css';
import './styles.css';
import { QueryClientProvider } from '@tanstack/react-query';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { RouterProvider } from 'react-router';
import { AppErrorBoundary } from './app/error-boundaries';
import { createRouter } from './app/router';
import { captureInstallPrompt } from './lib/install-prompt';
import { isDesktopShell } from './lib/bridge';
import { config } from './lib/config';
import { queryClient } from './lib/query-client';

// Reading the configuration first stops the page on an address that fails the HTTPS check.
void config;

const rootElement = document.getElementById('root');
if (!rootElement) throw new Error('Root element not found');

// The browser offers installation once, early: keep the offer for the settings page.
if (!isDesktopShell()) captureInstallPrompt();

const router = createRouter(isDesktopShell());

createRoot(rootElement).render(
  <StrictMode>
    <AppErrorBoundary>
      <QueryClientProvider client={queryClient}>
        <RouterProvider router={router} />
      </QueryClientProvider>
    </AppErrorBoundary>
  </StrictMode>,
);
