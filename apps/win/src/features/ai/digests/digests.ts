import { create } from 'zustand';
import { useInboxStore, type InboxMessage } from '../../../stores/inbox-store';
import { useSettingsStore } from '../../../stores/settings-store';
import { readAiStatus } from '../client/local-client';
import { DEFAULT_MODEL, type OllamaSetup } from '../setup/setup-state';
import { summarizeEmail } from '../tasks/ai-tasks';

/** "While you were away" and "Catch me up": short digests of unread mail, made by the local model. */

export const IDLE_AFTER_MS = 300_000;
export const IDLE_SUMMARY_FRESH_MS = 1_800_000;
const IDLE_MAX_MESSAGES = 15;
const CATCH_UP_MAX_MESSAGES = 10;
export const NO_UNREAD_TEXT = 'No unread messages to summarize.';

/** Guards the idle summary against overlapping runs ("Catch me up" uses `isCatchingUp` of the settings). */
export const useDigestRunStore = create<{ idleRunning: boolean }>()(() => ({ idleRunning: false }));

const isUnreadInboxMail = (m: InboxMessage) => !m.isRead && !m.isArchived && !m.isSpam && !m.isDraft && !m.isDeleted;

export const digestLines = (messages: InboxMessage[]) =>
  messages.map((m, i) => `${i + 1}. From: ${m.from} | Subject: ${m.subject} | ${m.snippet}`).join('\n');

/** AI on, set-up ready and the server connected; the model the status chose, else the default. */
function digestModel(): string | null {
  const s = useSettingsStore.getState();
  const status = readAiStatus(s.aiStatus);
  const setup = s.ollamaSetup as OllamaSetup | null;
  if (!s.aiSettings.enabled || setup?.state !== 'ready' || status?.status !== 'connected') return null;
  return status.selectedModel ?? DEFAULT_MODEL;
}

/** The idle summary: at least 2 unread messages, newest first, at most 15; not while a fresh one is shown. */
export async function makeIdleSummary(now: () => number = Date.now): Promise<void> {
  if (useDigestRunStore.getState().idleRunning) return;
  const model = digestModel();
  if (model === null) return;
  const previous = useSettingsStore.getState().idleSummary;
  if (previous && !previous.dismissed && now() - previous.generatedAt < IDLE_SUMMARY_FRESH_MS) return;
  const unread = useInboxStore
    .getState()
    .messages.filter(isUnreadInboxMail)
    .sort((a, b) => b.timestamp - a.timestamp)
    .slice(0, IDLE_MAX_MESSAGES);
  if (unread.length < 2) return;
  useDigestRunStore.setState({ idleRunning: true });
  try {
    const prompt = `You have ${unread.length} unread emails. Summarize what needs attention:\n\n${digestLines(unread)}`;
    const result = await summarizeEmail(model, prompt);
    if (result.ok) useSettingsStore.getState().setIdleSummary({ text: result.value, generatedAt: now(), dismissed: false });
  } finally {
    useDigestRunStore.setState({ idleRunning: false });
  }
}

/** "Catch me up": the most important unread messages by priority score, at most 10. */
export async function catchMeUp(now: () => number = Date.now): Promise<void> {
  const settings = useSettingsStore.getState();
  if (settings.isCatchingUp) return;
  const model = digestModel();
  if (model === null) return;
  settings.setIsCatchingUp(true);
  try {
    const { messages, priorityScores } = useInboxStore.getState();
    const score = (m: InboxMessage) => priorityScores[m.id] ?? 0;
    const top = messages.filter(isUnreadInboxMail).sort((a, b) => score(b) - score(a)).slice(0, CATCH_UP_MAX_MESSAGES);
    if (top.length === 0) {
      useSettingsStore.getState().setCatchMeUp({ text: NO_UNREAD_TEXT, generatedAt: now(), dismissed: false });
      return;
    }
    const prompt = `Summarize the ${top.length} most important unread emails. Be concise (3-5 sentences):\n\n${digestLines(top)}`;
    const result = await summarizeEmail(model, prompt);
    if (result.ok) useSettingsStore.getState().setCatchMeUp({ text: result.value, generatedAt: now(), dismissed: false });
  } finally {
    useSettingsStore.getState().setIsCatchingUp(false);
  }
}
