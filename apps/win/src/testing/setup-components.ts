import '@testing-library/jest-dom/vitest';
import 'fake-indexeddb/auto';
import { cleanup, configure } from '@testing-library/react';
import { afterEach } from 'vitest';
import { fakeBridge } from './fake-bridge';

// The bridge module reads the shell's object once at load, so it must exist before any page module loads.
window.__DORV_BRIDGE__ = fakeBridge;

// findBy*/waitFor give up after one second by default; on a loaded machine a heavy component can take longer
// than that to draw what the test waits for, and the wait would fail although the page is right.
configure({ asyncUtilTimeout: 5_000 });

afterEach(() => {
  cleanup();
  fakeBridge.reset();
});
