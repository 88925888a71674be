import { err, ok, type Result } from '../../../lib/result';
import type { AiSettings } from '../../../stores/settings-store';

/** The text the user accepts before AI is turned on (settings dialog and the AI section). */
export const AI_DISCLOSURE_TEXT =
  'Dorv AI Search runs entirely on your device using a local AI model (auto-detected from Ollama or LM Studio). ' +
  'Your messages never leave your device — not even for AI. When enabled, Dorv will:\n\n' +
  '• Generate short summaries of your messages (stored encrypted)\n' +
  '• Extract names, organizations, and other entities (stored encrypted)\n' +
  '• Enable natural language search over your messages\n\n' +
  'All AI-generated metadata is encrypted with AES-256-GCM and stored locally. No data is sent to any cloud service. ' +
  'A local AI server (Ollama or LM Studio) must be running on your machine. If no local model is detected, Dorv ' +
  'falls back to standard keyword search.';

/** The disclosure rule: acknowledged, then enabled. */
export function checkAiGate(settings: AiSettings): Result<true> {
  if (!settings.disclosureAcknowledged) return err('AI_DISABLED', 'AI disclosure must be acknowledged before enabling AI features');
  if (!settings.enabled) return err('AI_DISABLED', 'AI search is disabled. Enable it in Settings.');
  return ok(true);
}

/** The gate, then the chosen model: the model the task must use. */
export function gatedModel(settings: AiSettings): Result<string> {
  const gate = checkAiGate(settings);
  if (!gate.ok) return gate;
  if (settings.selectedModel === null || settings.selectedModel === '') return err('NO_MODEL_AVAILABLE', 'No AI model selected');
  return ok(settings.selectedModel);
}

/** Turning AI on with a model: the user has read the disclosure; the advanced switches start off. */
export const enableAi = (model: string): AiSettings => ({
  enabled: true,
  disclosureAcknowledged: true,
  autoSummarize: true,
  enhancedEntityExtraction: true,
  selectedModel: model,
  semanticSearchEnabled: false,
  selectedEmbeddingModel: null,
  selectedRuntime: null,
});

/** Turning AI off keeps the record (and the acknowledgement). */
export const disableAi = (settings: AiSettings): AiSettings => ({ ...settings, enabled: false, autoSummarize: false, enhancedEntityExtraction: false });
