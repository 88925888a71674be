import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { act, configure, screen, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, expect, test } from 'vitest';
import { startFakeModelServer, type FakeModelServer } from '../../../../tests/fakes/fake-model-server.mjs';
import { native } from '../../../lib/native-commands';
import { SETTINGS_DEFAULTS, useSettingsStore } from '../../../stores/settings-store';
import { fakeBridge } from '../../../testing/fake-bridge';
import { renderWithProviders } from '../../../testing/render';
import { ModelSetupPanel } from '../setup/model-setup-panel';
import { ModelSetupRunner } from '../setup/model-setup-runner';
import { useModelSetupStore } from '../setup/setup-store';

// Real HTTP to the fake model server: on a loaded machine an answer may take more than a second.
configure({ asyncUtilTimeout: 15_000 });

let fake: FakeModelServer;
let closedPort: number;
const initial = useModelSetupStore.getState();

beforeAll(async () => {
  fake = await startFakeModelServer({ chunkPauseMs: 5 });
  const s = createServer();
  await new Promise<void>((r) => s.listen(0, '127.0.0.1', r));
  closedPort = (s.address() as AddressInfo).port;
  await new Promise<void>((r) => s.close(() => r()));
});
afterAll(() => fake.close());
beforeEach(() => {
  useSettingsStore.setState({ ...SETTINGS_DEFAULTS });
  // Detection looks only at a closed port: whatever runs on this machine's 11434 stays out of the tests.
  // A new generation: late results of the previous test's runs are dropped.
  useModelSetupStore.setState({
    ...initial,
    generation: useModelSetupStore.getState().generation + 1,
    sources: { managedPort: () => native.getManagedOllamaPort(), defaultEndpoint: `http://127.0.0.1:${closedPort}`, probePorts: [closedPort] },
  });
});
afterEach(() => {
  fake.clearFaults();
  fake.log.length = 0;
  fake.setModels([{ name: 'qwen3.5:4b' }]);
});

const frame = () => renderWithProviders(<><ModelSetupRunner /><ModelSetupPanel /></>);
const published = () => useSettingsStore.getState().ollamaSetup as { state: string; progress: number } | null;

test('managed server already running: no download, no pull, ready with the model', async () => {
  fakeBridge.answer('get_managed_ollama_port', fake.port);
  frame();
  await screen.findByText('Ollama connected · qwen3.5:4b');
  expect(fakeBridge.calls.map((c) => c.cmd)).not.toContain('download_managed_ollama');
  expect(fakeBridge.calls.map((c) => c.cmd)).not.toContain('check_managed_ollama');
  expect(fake.requests('/api/pull')).toEqual([]);
  expect(published()?.state).toBe('ready');
});

test('runtime installed, no model: "Download Model" pulls on the managed port, then ready', async () => {
  fake.setModels([]);
  let port: number | null = null;
  fakeBridge.answer('get_managed_ollama_port', () => port);
  fakeBridge.answer('check_managed_ollama', true);
  fakeBridge.answer('start_managed_ollama', () => (port = fake.port));
  const { user } = frame();
  await screen.findByText('Ollama found but no AI model installed');
  expect(screen.getByText('ollama pull qwen3.5:4b')).toBeInTheDocument();
  fake.setModels([{ name: 'qwen3.5:4b' }]);
  await user.click(screen.getByRole('button', { name: 'Download Model' }));
  await screen.findByText('Ollama connected · qwen3.5:4b');
  expect(fake.requests('/api/pull').map((r) => r.body)).toEqual([{ name: 'qwen3.5:4b', stream: true }]);
  expect(useModelSetupStore.getState()).toMatchObject({ progress: 100, progressStatus: 'Complete' });
});

test('nothing installed: runtime download with its progress, start, model pull on the new port', async () => {
  let port: number | null = null;
  let finishDownload = () => undefined as void;
  fakeBridge.answer('get_managed_ollama_port', () => port);
  fakeBridge.answer('check_managed_ollama', false);
  fakeBridge.answer('download_managed_ollama', () => new Promise<void>((resolve) => (finishDownload = resolve)));
  fakeBridge.answer('start_managed_ollama', () => (port = fake.port));
  frame();
  await waitFor(() => expect(fakeBridge.callsOf('download_managed_ollama')).toHaveLength(1));
  await waitFor(() => expect(fakeBridge.listenerCount('ollama:download-progress')).toBe(1));
  act(() => fakeBridge.emit('ollama:download-progress', { percent: 50, status: 'Downloading... 850 / 1700 MB' }));
  await screen.findByText('Setting up AI engine... 23%');
  expect(screen.getByRole('progressbar', { name: 'AI engine download progress' })).toHaveAttribute('aria-valuenow', '23');
  expect(screen.getByText('Downloading... 850 / 1700 MB')).toBeInTheDocument();
  act(() => finishDownload());
  await screen.findByText('Ollama connected · qwen3.5:4b');
  expect(fake.requests('/api/pull')).toHaveLength(1);
  expect(useModelSetupStore.getState()).toMatchObject({ managedPort: fake.port, progress: 100, progressStatus: 'Complete' });
});

test('no checksum configured: the panel says so and shows the manual path; Retry runs the download again', async () => {
  fakeBridge.answer('get_managed_ollama_port', null);
  fakeBridge.answer('check_managed_ollama', false);
  fakeBridge.answer('download_managed_ollama', () => {
    throw 'Download checksum not configured (set DORV_OLLAMA_SHA256)';
  });
  const { user } = frame();
  await screen.findByText('AI engine setup failed');
  expect(screen.getByRole('alert')).toHaveTextContent('Download checksum not configured (set DORV_OLLAMA_SHA256)');
  expect(screen.getByText('This build cannot download the AI engine: no checksum is configured to verify it.')).toBeInTheDocument();
  expect(published()).toMatchObject({ state: 'download_error' });
  await user.click(screen.getByRole('button', { name: 'Retry' }));
  await waitFor(() => expect(fakeBridge.callsOf('download_managed_ollama')).toHaveLength(2));
});

test('a model server the user already runs is used: nothing is downloaded', async () => {
  fakeBridge.answer('get_managed_ollama_port', null);
  fakeBridge.answer('check_managed_ollama', false);
  useModelSetupStore.setState({ sources: { managedPort: () => native.getManagedOllamaPort(), defaultEndpoint: `http://127.0.0.1:${closedPort}`, probePorts: [closedPort, fake.port] } });
  frame();
  await screen.findByText('Ollama connected · qwen3.5:4b');
  expect(fakeBridge.callsOf('download_managed_ollama')).toEqual([]);
  expect((useSettingsStore.getState().aiStatus as { endpoint: string }).endpoint).toBe(`http://127.0.0.1:${fake.port}`);
});

test('a failed pull shows its text and Retry pulls again', async () => {
  fake.setModels([]);
  fake.setFault('/api/pull', { status: 500 });
  fakeBridge.answer('get_managed_ollama_port', fake.port);
  const { user } = frame();
  await user.click(await screen.findByRole('button', { name: 'Download Model' }));
  await screen.findByText('Download failed');
  expect(screen.getByRole('alert')).toHaveTextContent('Pull failed with status 500');
  fake.clearFaults();
  await user.click(screen.getByRole('button', { name: 'Retry' }));
  await waitFor(() => expect(fake.requests('/api/pull')).toHaveLength(2));
});

test('the settings choice of model is preferred over the first listed one', async () => {
  fake.setModels([{ name: 'nomic-embed-text' }, { name: 'qwen3.5:4b' }]);
  useSettingsStore.getState().setAiSettings({ selectedModel: 'qwen3.5:4b' });
  fakeBridge.answer('get_managed_ollama_port', fake.port);
  frame();
  await screen.findByText('Ollama connected · qwen3.5:4b');
});
