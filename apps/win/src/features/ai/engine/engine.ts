import { err, type Result } from '../../../lib/result';
import { useSettingsStore, type SettingsFields } from '../../../stores/settings-store';
import { readAiStatus, type DeltaCallback } from '../client/local-client';
import { answerQuestion, answerQuestionStream, extractActionItems, summarizeEmail, type TaskOptions } from '../tasks/ai-tasks';

/**
 * Whether AI can answer right now, from the shared status that the frame refreshes every 30 s: AI switched on
 * in the settings and a local server connected. The model is the one the status chose (the settings choice
 * when the server has it, else the first listed).
 */
export type EngineState = {
  aiAvailable: boolean;
  aiStatus: 'ready' | 'unavailable';
  backend: 'ollama' | 'none';
  modelName: string;
  downloadProgress: null;
};

const UNAVAILABLE: EngineState = { aiAvailable: false, aiStatus: 'unavailable', backend: 'none', modelName: '', downloadProgress: null };

export function engineState(settings: Pick<SettingsFields, 'aiSettings' | 'aiStatus'> = useSettingsStore.getState()): EngineState {
  if (!settings.aiSettings.enabled) return UNAVAILABLE;
  const status = readAiStatus(settings.aiStatus);
  if (status?.status !== 'connected') return UNAVAILABLE;
  const modelName = status.selectedModel ?? '';
  return { aiAvailable: modelName !== '', aiStatus: 'ready', backend: 'ollama', modelName, downloadProgress: null };
}

const noEngine = <T>(): Result<T> => err('NO_MODEL_AVAILABLE', 'No AI engine available');

/** The tasks bound to the engine's model; each fails with "No AI engine available" without one. */
export function engineTasks(state: EngineState) {
  const usable = state.backend === 'ollama' && state.modelName !== '';
  const model = state.modelName;
  return {
    generateSummary: (text: string, o?: TaskOptions) => (usable ? summarizeEmail(model, text, o) : Promise.resolve(noEngine<string>())),
    answerQuestion: (q: string, excerpts: string[], o?: TaskOptions) => (usable ? answerQuestion(model, q, excerpts, o) : Promise.resolve(noEngine<string>())),
    answerQuestionStream: (q: string, excerpts: string[], onDelta: DeltaCallback, o?: TaskOptions) =>
      usable ? answerQuestionStream(model, q, excerpts, onDelta, o) : Promise.resolve(noEngine<string>()),
    extractActionItems: (text: string, o?: TaskOptions) => (usable ? extractActionItems(model, text, o) : Promise.resolve(noEngine<string[]>())),
  };
}

export type EngineTasks = ReturnType<typeof engineTasks>;
