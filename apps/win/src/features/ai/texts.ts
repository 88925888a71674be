/** The AI feature's user-visible texts. */
export const TEXTS = {
  panelTitle: 'Ollama (on-device AI)',
  settingUp: 'Setting up AI engine...',
  oneTimeNote: 'This is a one-time download. AI will run entirely on your device.',
  engineProgressLabel: 'AI engine download progress',
  setupFailed: 'AI engine setup failed',
  retry: 'Retry',
  checking: 'Checking for Ollama...',
  needOllama: 'Ollama is needed for on-device AI',
  downloadOllama: 'Download Ollama',
  detectAfterInstall: 'After installing, Dorv will detect it automatically',
  noModel: 'Ollama found but no AI model installed',
  noModelHint: 'Download the AI model to get started (~2.5 GB). Click below or run the command manually:',
  copy: 'Copy',
  copied: 'Copied',
  downloadModel: 'Download Model',
  browseModels: 'Browse models',
  modelProgressLabel: 'Model download progress',
  downloadFailed: 'Download failed',
  connected: 'Ollama connected',
  noChecksum: 'This build cannot download the AI engine: no checksum is configured to verify it.',
  manualPath:
    'Install Ollama yourself and start it (ollama serve). Dorv detects a model server on this computer (port 11434) and uses it.',

  sectionTitle: 'AI-Powered Search',
  sectionLead: 'AI runs entirely on your device. Your messages never leave your machine.',
  enableSwitch: 'Enable AI-powered search',
  disclosureTitle: 'Enable AI-Powered Search',
  cancel: 'Cancel',
  acceptEnable: 'Accept & Enable',

  summarize: 'Summarize',
  summarizing: 'Summarizing...',
  summaryLabel: 'AI summary',

  assistantLabel: 'Ask Lumo',
  assistantPlaceholder: 'Ask about your mail or about Dorv',
  ask: 'Ask',
  clear: 'Clear',
  thinking: 'Thinking...',
  voiceUnavailable: 'Voice mode is not available right now.',
  noEngine: 'No AI engine available',

  idleBanner: 'AI inbox summary',
  idleTitle: 'While you were away',
  catchMeUpBanner: 'AI catch me up summary',
  catchMeUpTitle: "Here's what you missed",
  catchMeUpButton: 'Catch me up — AI summary of important unread emails',
  catchMeUpVisible: 'Catch me up',
  showPriorityOnly: 'Show priority only',
  showAll: 'Show all',
  dismissSummary: 'Dismiss summary',
} as const;

export const OLLAMA_DOWNLOAD_URL = 'https://ollama.com/download';
export const OLLAMA_LIBRARY_URL = 'https://ollama.com/library';
