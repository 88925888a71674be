import { create } from 'zustand';
import type { InboxMessage } from '../../../stores/inbox-store';
import { engineState, engineTasks, type EngineState } from '../engine/engine';
import { classifyIntent, type Intent } from '../tasks/intent';
import { AnswerCache, cacheKey } from './answer-cache';
import { askProductHelp } from './cloud-answer';
import { excerptOf, MAX_EXCERPTS } from './excerpts';
import { searchInboxMessages, type MessageSearch } from './local-search';
import { isFollowUp, searchKeywords } from './query-words';

/** What the assistant shows: the answer text (model output, shown as text only) and the messages it used. */
export type AssistantResponse = {
  text: string;
  source: 'local' | 'cloud';
  sourceMessages?: InboxMessage[];
  isStreaming?: boolean;
};

type Exchange = { query: string; answer: string; sourceMessages: InboxMessage[] };

type AssistantFields = {
  isProcessing: boolean;
  lastResponse: AssistantResponse | null;
  lastIntent: Intent | null;
  /** The last exchange, for follow-up questions. */
  memory: Exchange | null;
  rememberedKey: string | null;
  /** Aborts whatever answer is in flight (local stream or product help). */
  inFlight: AbortController | null;
  /** Answers of this page session, shared by every view. */
  cache: AnswerCache<AssistantResponse>;
};

export const useAssistantStore = create<AssistantFields>()(() => ({
  isProcessing: false,
  lastResponse: null,
  lastIntent: null,
  memory: null,
  rememberedKey: null,
  inFlight: null,
  cache: new AnswerCache<AssistantResponse>(),
}));

const store = useAssistantStore;
const publish = (lastResponse: AssistantResponse) => store.setState({ lastResponse });
const SOURCES_SHOWN_WITHOUT_AI = 5;

export type AskDeps = { search?: MessageSearch; engine?: () => EngineState; serverUrl?: string };

const countText = (n: number) => `Found ${n} matching message(s).`;

/**
 * Answers a question from the search bar. Mail questions are answered on this machine: the local search finds
 * the messages and the local model answers from their excerpts (or the page says how many it found). Product
 * questions go to the product's help service with the question text only.
 */
export async function askLumo(rawQuery: string, deps: AskDeps = {}): Promise<void> {
  const query = rawQuery.trim();
  if (query === '' || store.getState().isProcessing) return;
  store.getState().inFlight?.abort();
  const controller = new AbortController();
  const intent = classifyIntent(query);
  store.setState({ lastIntent: intent, isProcessing: true, inFlight: controller });
  try {
    if (intent === 'message_search') await localAnswer(query, controller.signal, deps);
    else await cloudAnswer(query, controller.signal, deps);
  } finally {
    if (store.getState().inFlight === controller) store.setState({ isProcessing: false, inFlight: null });
  }
}

async function localAnswer(query: string, signal: AbortSignal, deps: AskDeps): Promise<void> {
  const key = cacheKey(query);
  const followUp = isFollowUp(query);
  const { cache, memory } = store.getState();
  store.setState({ rememberedKey: key });
  if (!followUp) {
    const cached = cache.get(key);
    if (cached) {
      publish(cached);
      store.setState({ memory: { query, answer: cached.text, sourceMessages: cached.sourceMessages ?? [] } });
      return;
    }
  }

  publish({ text: '', source: 'local', isStreaming: true });
  const keywords = searchKeywords(query);
  const searchText = followUp && memory ? `${searchKeywords(memory.query)} ${keywords}` : keywords;
  const results = (deps.search ?? searchInboxMessages)(searchText);
  const question = followUp && memory && memory.answer !== '' ? `Previously you answered: "${memory.answer}" Now the user asks: ${query}` : query;
  const engine = (deps.engine ?? engineState)();

  const settle = (text: string, sourceMessages: InboxMessage[]) => {
    if (signal.aborted) return;
    publish({ text, source: 'local', sourceMessages });
    store.setState({ memory: { query, answer: text, sourceMessages } });
  };

  if (!engine.aiAvailable || results.length === 0) {
    settle(results.length > 0 ? countText(results.length) : 'No matching messages found.', results.slice(0, SOURCES_SHOWN_WITHOUT_AI));
    return;
  }

  const used = results.slice(0, MAX_EXCERPTS);
  const answer = await engineTasks(engine).answerQuestionStream(
    question,
    used.map(excerptOf),
    (_delta, text) => !signal.aborted && publish({ text, source: 'local', sourceMessages: used, isStreaming: true }),
    { signal },
  );
  if (signal.aborted) return;
  if (!answer.ok) {
    settle(countText(results.length), results.slice(0, SOURCES_SHOWN_WITHOUT_AI));
    return;
  }
  const response: AssistantResponse = { text: answer.value, source: 'local', sourceMessages: used };
  settle(answer.value, used);
  cache.set(key, response);
}

async function cloudAnswer(query: string, signal: AbortSignal, deps: AskDeps): Promise<void> {
  store.setState({ rememberedKey: null });
  publish({ text: '', source: 'cloud', isStreaming: true });
  const text = await askProductHelp(query, (partial) => !signal.aborted && publish({ text: partial, source: 'cloud', isStreaming: true }), signal, deps.serverUrl);
  if (text === null || signal.aborted) return;
  publish({ text, source: 'cloud' });
}

/** The search bar's clear: stops the answer in flight and forgets the conversation. */
export function clearResponse(): void {
  store.getState().inFlight?.abort();
  store.setState({ inFlight: null, lastResponse: null, lastIntent: null, isProcessing: false, memory: null, rememberedKey: null });
}
