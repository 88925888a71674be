import '@testing-library/jest-dom/vitest';
import 'fake-indexeddb/auto';
import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';
import { fakeBridge } from './fake-bridge';

// The bridge module reads the shell's object once at load, so it must exist before any page module loads.
window.__DORV_BRIDGE__ = fakeBridge;

afterEach(() => {
  cleanup();
  fakeBridge.reset();
});
