import type { AiStatus } from '../client/local-client';
import { TEXTS } from '../texts';

/** The model every new installation pulls. */
export const DEFAULT_MODEL = 'qwen3.5:4b';
export const STATUS_REFRESH_MS = 30_000;

export type SetupStateName = 'downloading_runtime' | 'download_error' | 'no_ollama' | 'no_model' | 'pulling' | 'pull_error' | 'ready';

/** What the settings store publishes for the header badge, the digests and the settings panel. */
export type OllamaSetup = { state: SetupStateName; progress: number; progressStatus: string; errorMessage: string };

export type SetupInputs = {
  desktop: boolean;
  started: boolean;
  runtimeDownloading: boolean;
  runtimeError: string;
  pulling: boolean;
  pullError: string;
  status: AiStatus | null;
};

/**
 * The set-up state, first rule that holds. A runtime download error stands only while no server answers: a
 * model server the user runs (or starts later) makes a failed runtime download irrelevant.
 */
export function deriveSetupState(i: SetupInputs): SetupStateName {
  const connected = i.status?.status === 'connected';
  if (i.runtimeDownloading) return 'downloading_runtime';
  if (i.runtimeError !== '' && !connected) return 'download_error';
  if (i.pulling) return 'pulling';
  if (i.pullError !== '') return 'pull_error';
  if (i.desktop && !i.started) return 'downloading_runtime';
  if (!connected) return 'no_ollama';
  if (i.status === null || i.status.models.length === 0) return 'no_model';
  return 'ready';
}

/** The runtime download fills 0 to 45 % of the bar. */
export const runtimeProgress = (percent: number) => Math.round((percent * 45) / 100);
/** The model pull after a runtime download fills 45 to 100 %. */
export const pullAfterRuntimeProgress = (percent: number) => 45 + Math.round((percent * 55) / 100);

/** `ollama:download-progress` payload, read strictly; anything else is ignored. */
export function readDownloadProgress(payload: unknown): { percent: number; status: string } | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const { percent, status } = payload as Record<string, unknown>;
  if (typeof percent !== 'number' || !Number.isFinite(percent) || percent < 0 || percent > 100) return null;
  return { percent, status: typeof status === 'string' ? status.slice(0, 200) : '' };
}

/** The native error for a runtime download that has no checksum to check against. */
export const isChecksumMissing = (error: string) => error.startsWith('Download checksum not configured');

/**
 * A set-up failure in the user's words, where the shell's own text is meant for whoever builds the program:
 * a missing checksum reads as the settings panel says it.
 */
export const setupFailureText = (error: string): string | null => (isChecksumMissing(error) ? TEXTS.noChecksum : null);
