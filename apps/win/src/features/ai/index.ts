// What other code may import from the ai feature. Everything else in this folder is private to it.

// Views
export { AssistantPanel } from './assistant/assistant-panel';
export { SummaryButton } from './components/summary-button';
export { AiReplyBar, isAutomatedSender } from './components/ai-reply-bar';
export { AiSettingsSection } from './components/ai-settings-section';
export { ModelSetupPanel, useModelSetup } from './setup/model-setup-panel';
export { ModelSetupRunner } from './setup/model-setup-runner';
export { IdleSummaryWatcher, IdleSummaryBanner, CatchMeUpButton, CatchMeUpBanner } from './digests/digest-views';

// Behaviour other features call
export { askLumo, clearResponse, useAssistantStore, type AssistantResponse } from './assistant/assistant-store';
export { excerptOf } from './assistant/excerpts';
export { useAiEngine } from './engine/use-ai-engine';
export { engineState, type EngineState } from './engine/engine';
export { useAiQueue } from './queue/use-ai-queue';
export type { AiQueueResult } from './queue/ai-queue';
export { summarizeEmail, answerQuestion, answerQuestionStream, extractActionItems, analyzeWritingStyle, suggestReplies, draftReply } from './tasks/ai-tasks';
export { classifyIntent, type Intent } from './tasks/intent';
export { detectTone, topicTags } from './tasks/text-rules';
export { analyzeMyWritingStyle } from './tasks/writing-style';
export { AI_DISCLOSURE_TEXT, checkAiGate, enableAi, disableAi } from './tasks/ai-gate';
export { DEFAULT_MODEL, setupFailureText, type OllamaSetup, type SetupStateName } from './setup/setup-state';
export { readAiStatus, type AiStatus, type ModelEntry } from './client/local-client';
export type { ReplyTone } from './tasks/prompts';
