import { create } from 'zustand';

export type AiSettings = {
  enabled: boolean;
  disclosureAcknowledged: boolean;
  selectedModel: string | null;
  autoSummarize: boolean;
  enhancedEntityExtraction: boolean;
  semanticSearchEnabled: boolean;
  selectedEmbeddingModel: string | null;
  selectedRuntime: string | null;
};

export type VacationResponder = {
  enabled: boolean;
  subject: string;
  body: string;
  startDate: string;
  endDate: string;
  respondedTo: string[];
};

export type BackfillProgress = { provider: string; email: string; fetched: number; estimatedTotal: number };
export type Digest = { text: string; generatedAt: number; dismissed: boolean };

export const DEFAULT_AI_SETTINGS: AiSettings = {
  enabled: false,
  disclosureAcknowledged: false,
  selectedModel: null,
  autoSummarize: false,
  enhancedEntityExtraction: false,
  semanticSearchEnabled: false,
  selectedEmbeddingModel: null,
  selectedRuntime: null,
};

export const DEFAULT_VACATION_RESPONDER: VacationResponder = {
  enabled: false,
  subject: '',
  body: '',
  startDate: '',
  endDate: '',
  respondedTo: [],
};

export type SettingsFields = {
  serverUrl: string;
  pollIntervalMs: number;
  sidebarCollapsed: boolean;
  theme: 'light' | 'dark';
  themeSource: 'system' | 'manual';
  signature: string;
  aiSettings: AiSettings;
  aiStatus: unknown;
  undoSendDelayMs: number;
  composeMode: 'plain' | 'rich';
  priorityInboxEnabled: boolean;
  securityPrioritizedInbox: boolean;
  otherSectionExpanded: boolean;
  blueTabDismissed: boolean;
  greenTabDismissed: boolean;
  blueTabBannerDismissed: boolean;
  vacationResponder: VacationResponder;
  storageCapMb: number;
  displayName: string;
  backfillProgress: BackfillProgress | null;
  ollamaSetup: unknown;
  idleSummary: Digest | null;
  catchMeUp: Digest | null;
  isCatchingUp: boolean;
  aiToneProfile: unknown;
  toneProfileAnalyzedAt: number | null;
};

export const SETTINGS_DEFAULTS: SettingsFields = {
  serverUrl: '',
  pollIntervalMs: 30_000,
  sidebarCollapsed: false,
  theme: 'light',
  themeSource: 'system',
  signature: '',
  aiSettings: DEFAULT_AI_SETTINGS,
  aiStatus: null,
  undoSendDelayMs: 5_000,
  composeMode: 'plain',
  priorityInboxEnabled: false,
  securityPrioritizedInbox: true,
  otherSectionExpanded: false,
  blueTabDismissed: false,
  greenTabDismissed: false,
  blueTabBannerDismissed: false,
  vacationResponder: DEFAULT_VACATION_RESPONDER,
  storageCapMb: 10_240,
  displayName: '',
  backfillProgress: null,
  ollamaSetup: null,
  idleSummary: null,
  catchMeUp: null,
  isCatchingUp: false,
  aiToneProfile: null,
  toneProfileAnalyzedAt: null,
};

export type SettingsStore = SettingsFields & {
  setDisplayName(name: string): void;
  setOtherSectionExpanded(v: boolean): void;
  setBlueTabDismissed(v: boolean): void;
  setGreenTabDismissed(v: boolean): void;
  setBlueTabBannerDismissed(v: boolean): void;
  setServerUrl(url: string): void;
  setPollInterval(ms: number): void;
  toggleSidebar(): void;
  setTheme(theme: SettingsFields['theme']): void;
  setThemeSource(source: SettingsFields['themeSource']): void;
  setSignature(text: string): void;
  setAiSettings(settings: Partial<AiSettings>): void;
  setAiStatus(status: unknown): void;
  setUndoSendDelay(ms: number): void;
  setComposeMode(mode: SettingsFields['composeMode']): void;
  setPriorityInboxEnabled(v: boolean): void;
  setSecurityPrioritizedInbox(v: boolean): void;
  setVacationResponder(v: Partial<VacationResponder>): void;
  addVacationRespondedTo(sender: string): void;
  setStorageCapMb(mb: number): void;
  setBackfillProgress(p: BackfillProgress): void;
  clearBackfillProgress(): void;
  setOllamaSetup(state: unknown): void;
  setIdleSummary(d: Digest | null): void;
  dismissIdleSummary(): void;
  setCatchMeUp(d: Digest | null): void;
  dismissCatchMeUp(): void;
  setIsCatchingUp(v: boolean): void;
  setAiToneProfile(profile: unknown, at: number): void;
  clearAiToneProfile(): void;
};

export const useSettingsStore = create<SettingsStore>()((set) => ({
  ...SETTINGS_DEFAULTS,
  setDisplayName: (displayName) => set({ displayName }),
  setOtherSectionExpanded: (otherSectionExpanded) => set({ otherSectionExpanded }),
  setBlueTabDismissed: (blueTabDismissed) => set({ blueTabDismissed }),
  setGreenTabDismissed: (greenTabDismissed) => set({ greenTabDismissed }),
  setBlueTabBannerDismissed: (blueTabBannerDismissed) => set({ blueTabBannerDismissed }),
  setServerUrl: (serverUrl) => set({ serverUrl }),
  setPollInterval: (pollIntervalMs) => set({ pollIntervalMs }),
  toggleSidebar: () => set((s) => ({ sidebarCollapsed: !s.sidebarCollapsed })),
  setTheme: (theme) => set({ theme }),
  setThemeSource: (themeSource) => set({ themeSource }),
  setSignature: (signature) => set({ signature }),
  setAiSettings: (settings) => set((s) => ({ aiSettings: { ...s.aiSettings, ...settings } })),
  setAiStatus: (aiStatus) => set({ aiStatus }),
  setUndoSendDelay: (undoSendDelayMs) => set({ undoSendDelayMs }),
  setComposeMode: (composeMode) => set({ composeMode }),
  setPriorityInboxEnabled: (priorityInboxEnabled) => set({ priorityInboxEnabled }),
  setSecurityPrioritizedInbox: (securityPrioritizedInbox) => set({ securityPrioritizedInbox }),
  setVacationResponder: (v) => set((s) => ({ vacationResponder: { ...s.vacationResponder, ...v } })),
  addVacationRespondedTo: (sender) =>
    set((s) => ({ vacationResponder: { ...s.vacationResponder, respondedTo: [...s.vacationResponder.respondedTo, sender] } })),
  setStorageCapMb: (storageCapMb) => set({ storageCapMb }),
  setBackfillProgress: (backfillProgress) => set({ backfillProgress }),
  clearBackfillProgress: () => set({ backfillProgress: null }),
  setOllamaSetup: (ollamaSetup) => set({ ollamaSetup }),
  setIdleSummary: (idleSummary) => set({ idleSummary }),
  dismissIdleSummary: () => set((s) => ({ idleSummary: s.idleSummary ? { ...s.idleSummary, dismissed: true } : null })),
  setCatchMeUp: (catchMeUp) => set({ catchMeUp }),
  dismissCatchMeUp: () => set((s) => ({ catchMeUp: s.catchMeUp ? { ...s.catchMeUp, dismissed: true } : null })),
  setIsCatchingUp: (isCatchingUp) => set({ isCatchingUp }),
  setAiToneProfile: (aiToneProfile, toneProfileAnalyzedAt) => set({ aiToneProfile, toneProfileAnalyzedAt }),
  clearAiToneProfile: () => set({ aiToneProfile: null, toneProfileAnalyzedAt: null }),
}));
