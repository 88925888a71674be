import { create } from 'zustand';
import { isDesktopShell } from '../../../lib/bridge';
import { native } from '../../../lib/native-commands';
import { useSettingsStore } from '../../../stores/settings-store';
import { endpointForPort, parsePort } from '../client/endpoint';
import { detectLocalServer, disconnectedStatus, getServerStatus, pullModel, readAiStatus, type AiStatus } from '../client/local-client';
import { endpointFor, nativeEndpointSources, type EndpointSources } from '../client/resolve-endpoint';
import {
  DEFAULT_MODEL,
  deriveSetupState,
  pullAfterRuntimeProgress,
  readDownloadProgress,
  runtimeProgress,
  type OllamaSetup,
} from './setup-state';

/**
 * The one local-model set-up of the page. The application frame runs the automatic set-up and the status
 * refresh (ModelSetupRunner); the settings panel and the header read this same state, so there is one pull,
 * on one endpoint, whichever view is shown.
 */
type SetupFields = {
  runtimeDownloading: boolean;
  runtimeError: string;
  pulling: boolean;
  pullError: string;
  progress: number;
  progressStatus: string;
  managedPort: number | null;
  started: boolean;
  /** Progress events belong to the runtime download while this is set. */
  runtimePhase: boolean;
  isChecking: boolean;
  /** Set while an automatic set-up owns the page (at most one per page). */
  autoSetupClaimed: boolean;
  /** Bumped when the owner goes away: results of older runs are dropped. */
  generation: number;
  /** Where detection looks when the program holds no server; tests point it at their fakes. */
  sources: EndpointSources;
  /** Stops the model pull in flight. */
  pullAbort: AbortController | null;
};

export const useModelSetupStore = create<SetupFields>()(() => ({
  runtimeDownloading: false,
  runtimeError: '',
  pulling: false,
  pullError: '',
  progress: 0,
  progressStatus: '',
  managedPort: null,
  started: false,
  runtimePhase: false,
  isChecking: false,
  autoSetupClaimed: false,
  generation: 0,
  sources: nativeEndpointSources,
  pullAbort: null,
}));

const store = useModelSetupStore;
const set = (fields: Partial<SetupFields>) => store.setState(fields);
/** A continuation of run `generation` may still publish. */
const current = (generation: number) => store.getState().generation === generation;
const errorText = (e: unknown, fallback: string) => (typeof e === 'string' && e !== '' ? e : e instanceof Error && e.message ? e.message : fallback);

/** The published set-up state, derived from this store and the last status check. */
export function setupSnapshot(fields: SetupFields = store.getState(), status: AiStatus | null = readAiStatus(useSettingsStore.getState().aiStatus)): OllamaSetup {
  return {
    state: deriveSetupState({ desktop: isDesktopShell(), status, ...fields }),
    progress: fields.progress,
    progressStatus: fields.progressStatus,
    errorMessage: fields.pullError || fields.runtimeError,
  };
}

/** Keeps `ollamaSetup` in the settings store equal to the derived state; returns the unsubscribe. */
export function publishSetupState(): () => void {
  const publish = () => {
    const next = setupSnapshot();
    const prev = useSettingsStore.getState().ollamaSetup as OllamaSetup | null;
    if (!prev || prev.state !== next.state || prev.progress !== next.progress || prev.progressStatus !== next.progressStatus || prev.errorMessage !== next.errorMessage) {
      useSettingsStore.getState().setOllamaSetup(next);
    }
  };
  publish();
  const stopSetup = store.subscribe(publish);
  const stopSettings = useSettingsStore.subscribe((s, p) => s.aiStatus !== p.aiStatus && publish());
  return () => {
    stopSetup();
    stopSettings();
  };
}

/**
 * The status check: the managed port when the program holds a server (a failed ask keeps the last one), else a
 * detected server, else the default address; the result is the page's `aiStatus`, whose endpoint every AI
 * request then uses. The model chosen in the settings is preferred when the server has it.
 */
export async function refreshStatus(): Promise<void> {
  const { generation, sources } = store.getState();
  set({ isChecking: true });
  try {
    let port = store.getState().managedPort;
    if (isDesktopShell()) {
      try {
        port = parsePort(await sources.managedPort());
      } catch {
        // keeps the port it knew
      }
    }
    if (!current(generation)) return;
    set({ managedPort: port });
    const status = await getServerStatus(await endpointFor(port, sources));
    if (!current(generation)) return;
    const chosen = useSettingsStore.getState().aiSettings.selectedModel;
    if (chosen && status.models.some((m) => m.name === chosen)) status.selectedModel = chosen;
    useSettingsStore.getState().setAiStatus(status);
  } catch {
    if (current(generation)) useSettingsStore.getState().setAiStatus(disconnectedStatus(sources.defaultEndpoint));
  } finally {
    if (current(generation)) set({ isChecking: false });
  }
}

/** Pulls the default model on `endpoint`, mapping its percent through `map`; true on success. */
async function pull(endpoint: string, map: (percent: number) => number, generation: number): Promise<boolean> {
  store.getState().pullAbort?.abort();
  const controller = new AbortController();
  set({ pullAbort: controller });
  const result = await pullModel(
    DEFAULT_MODEL,
    (percent, status) => current(generation) && set({ progress: map(percent), progressStatus: status }),
    endpoint,
    controller.signal,
  );
  if (store.getState().pullAbort === controller) set({ pullAbort: null });
  if (!current(generation)) return false;
  if (result.ok) {
    set({ pulling: false, runtimePhase: false, pullError: '', progress: 100, progressStatus: 'Complete' });
    void refreshStatus();
    return true;
  }
  set({ pulling: false, runtimePhase: false, pullError: result.error.code === 'ABORTED' ? '' : result.error.message });
  return false;
}

/** Downloads and starts the runtime, then pulls the model on the new server ("Retry" after a runtime error). */
async function installRuntime(generation: number): Promise<void> {
  set({ runtimePhase: true, runtimeDownloading: true, runtimeError: '', started: true, progress: 0, progressStatus: '' });
  let port: number | null;
  try {
    await native.downloadManagedOllama();
    if (!current(generation)) return;
    port = parsePort(await native.startManagedOllama());
    if (port === null) throw new Error('Download failed');
  } catch (e) {
    if (current(generation)) set({ runtimeError: errorText(e, 'Download failed'), runtimeDownloading: false, runtimePhase: false });
    return;
  }
  if (!current(generation)) return;
  set({ managedPort: port, runtimeDownloading: false, pulling: true, progress: 45, progressStatus: 'Downloading AI model...' });
  void refreshStatus();
  await pull(endpointForPort(port), pullAfterRuntimeProgress, generation);
}

/**
 * The automatic set-up, once per page, by the application frame: a running managed server is used; an
 * installed runtime is started; a model server the user already runs is used as it is; otherwise the runtime
 * is downloaded and started and the default model pulled. In a browser nothing is installed.
 */
export async function runAutomaticSetup(): Promise<void> {
  const state = store.getState();
  if (!isDesktopShell() || state.autoSetupClaimed) {
    set({ started: true });
    return;
  }
  const { generation, sources } = state;
  set({ autoSetupClaimed: true });
  const port = await askPort(sources);
  if (!current(generation)) return;
  if (port !== null) {
    set({ managedPort: port, started: true });
    return void refreshStatus();
  }
  let installed = false;
  try {
    installed = Boolean(await native.checkManagedOllama());
  } catch {
    installed = false;
  }
  if (!current(generation)) return;
  if (installed) {
    try {
      const started = parsePort(await native.startManagedOllama());
      if (current(generation) && started !== null) set({ managedPort: started });
    } catch {
      // the state follows the status check
    }
    if (!current(generation)) return;
    set({ started: true });
    return void refreshStatus();
  }
  const running = await detectLocalServer(sources.defaultEndpoint, sources.probePorts);
  if (!current(generation)) return;
  if (running !== null) {
    set({ started: true });
    return void refreshStatus();
  }
  if (!current(generation)) return;
  await installRuntime(generation);
}

async function askPort(sources: EndpointSources): Promise<number | null> {
  try {
    return parsePort(await sources.managedPort());
  } catch {
    return null;
  }
}

/** "Download Model": pulls on the managed server when there is one, else on the endpoint of the last check. */
export async function startPull(): Promise<void> {
  const { generation, managedPort } = store.getState();
  set({ pulling: true, pullError: '', progress: 0, progressStatus: '' });
  const endpoint = managedPort !== null ? endpointForPort(managedPort) : (readAiStatus(useSettingsStore.getState().aiStatus)?.endpoint ?? store.getState().sources.defaultEndpoint);
  await pull(endpoint, (p) => p, generation);
}

/** "Retry": the runtime download after its error, else the pull. */
export async function retrySetup(): Promise<void> {
  const { runtimeError, generation } = store.getState();
  if (runtimeError !== '') return installRuntime(generation);
  return startPull();
}

/** One `ollama:download-progress` event of the native runtime download. */
export function applyDownloadProgress(payload: unknown): void {
  const event = readDownloadProgress(payload);
  if (!event) return;
  const { runtimePhase } = store.getState();
  set({ progress: runtimePhase ? runtimeProgress(event.percent) : Math.round(event.percent), progressStatus: event.status });
}

/** The frame's set-up went away: the page-wide mark is cleared, a running pull stops, late results are dropped. */
export function releaseSetup(): void {
  store.getState().pullAbort?.abort();
  store.setState((s) => ({ pullAbort: null, autoSetupClaimed: false, generation: s.generation + 1, isChecking: false, pulling: false, runtimeDownloading: false, runtimePhase: false }));
}
