import { useEffect, useRef, useState } from 'react';
import { excerptOf, useAiEngine } from '../../ai';
import type { InboxMessage } from '../../../stores/inbox-store';

export const AI_ANSWER_DEBOUNCE_MS = 600;
const MAX_SOURCES = 15;

export type AiAnswer = { status: 'idle' | 'asking' | 'done'; text: string };

/**
 * The local model's answer over the first results, asked only when the switch is on, after the query and
 * results have settled; a newer question aborts the older one and its late answer is dropped.
 */
export function useAiAnswer(enabled: boolean, query: string, results: InboxMessage[]): AiAnswer {
  const engine = useAiEngine();
  const [answer, setAnswer] = useState<AiAnswer>({ status: 'idle', text: '' });
  const sequence = useRef(0);
  const ids = results.slice(0, MAX_SOURCES).map((m) => m.id).join('\n');

  useEffect(() => {
    const seq = ++sequence.current;
    const q = query.trim();
    if (!enabled || q === '' || results.length === 0) {
      setAnswer({ status: 'idle', text: '' });
      return;
    }
    setAnswer({ status: 'asking', text: '' });
    const abort = new AbortController();
    const timer = setTimeout(() => {
      void engine.answerQuestion(q, results.slice(0, MAX_SOURCES).map(excerptOf), { signal: abort.signal }).then((r) => {
        if (seq !== sequence.current) return;
        setAnswer({ status: 'done', text: r.ok ? r.value : r.error.message });
      });
    }, AI_ANSWER_DEBOUNCE_MS);
    return () => {
      clearTimeout(timer);
      abort.abort();
    };
    // The id list stands for the results: a new array with the same messages asks nothing new.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [enabled, query, ids, engine.modelName]);

  return answer;
}
