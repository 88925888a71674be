import { describe, expect, test } from 'vitest';
import type { AiStatus } from '../client/local-client';
import { deriveSetupState, pullAfterRuntimeProgress, readDownloadProgress, runtimeProgress, type SetupInputs } from '../setup/setup-state';

const up: AiStatus = { status: 'connected', models: [{ name: 'm', size: 1, digest: '', modifiedAt: '' }], selectedModel: 'm', endpoint: 'http://127.0.0.1:11435' };
const empty: AiStatus = { ...up, models: [], selectedModel: null };
const down: AiStatus = { ...empty, status: 'disconnected' };
const base: SetupInputs = { desktop: true, started: true, runtimeDownloading: false, runtimeError: '', pulling: false, pullError: '', status: up };

describe('set-up state, first rule that holds', () => {
  test.each<[string, Partial<SetupInputs>, string]>([
    ['runtime downloading beats everything', { runtimeDownloading: true, runtimeError: 'x', pulling: true }, 'downloading_runtime'],
    ['runtime error without a server', { runtimeError: 'Download failed', status: down }, 'download_error'],
    ['runtime error, but a server the user runs answers', { runtimeError: 'Download failed', status: up }, 'ready'],
    ['pulling', { pulling: true, pullError: 'x' }, 'pulling'],
    ['pull error', { pullError: 'Pull failed with status 500' }, 'pull_error'],
    ['desktop, not started yet', { started: false, status: null }, 'downloading_runtime'],
    ['browser, not started', { desktop: false, started: false, status: up }, 'ready'],
    ['no status yet', { status: null }, 'no_ollama'],
    ['server down', { status: down }, 'no_ollama'],
    ['server without models', { status: empty }, 'no_model'],
    ['server with a model', {}, 'ready'],
  ])('%s', (_name, over, state) => expect(deriveSetupState({ ...base, ...over })).toBe(state));
});

test('progress mapping: runtime 50 % shows 23 %, the pull after it 50 % shows 73 %', () => {
  expect([0, 50, 100].map(runtimeProgress)).toEqual([0, 23, 45]);
  expect([0, 50, 100].map(pullAfterRuntimeProgress)).toEqual([45, 73, 100]);
});

test.each([
  [{ percent: 50, status: 'Downloading... 850 / 1700 MB' }, { percent: 50, status: 'Downloading... 850 / 1700 MB' }],
  [{ percent: 101, status: 'x' }, null],
  [{ percent: '50', status: 'x' }, null],
  [{ percent: 92 }, { percent: 92, status: '' }],
  [null, null],
])('download progress payload %j', (payload, read) => expect(readDownloadProgress(payload)).toEqual(read));
