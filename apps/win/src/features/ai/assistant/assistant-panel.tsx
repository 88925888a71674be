import { useEffect, useState, type FormEvent } from 'react';
import { TEXTS } from '../texts';
import { askLumo, clearResponse, useAssistantStore, type AskDeps } from './assistant-store';

/**
 * The assistant behind the search bar: a question field, the streamed answer and the messages it came from.
 * Answers are model output and are rendered as plain text only. Voice mode is not offered in this build, and
 * no script is ever loaded for it.
 */
export function AssistantPanel({ deps }: { deps?: AskDeps }) {
  const [query, setQuery] = useState('');
  const [voiceNotice, setVoiceNotice] = useState(false);
  const response = useAssistantStore((s) => s.lastResponse);
  const isProcessing = useAssistantStore((s) => s.isProcessing);

  // Leaving the view stops an answer that is still streaming.
  useEffect(() => () => useAssistantStore.getState().inFlight?.abort(), []);

  const submit = (e: FormEvent) => {
    e.preventDefault();
    void askLumo(query, deps);
  };
  const clear = () => {
    setQuery('');
    clearResponse();
  };

  return (
    <section aria-label={TEXTS.assistantLabel} className="flex flex-col gap-3">
      <form onSubmit={submit} className="flex gap-2" role="search">
        <input
          aria-label={TEXTS.assistantLabel}
          placeholder={TEXTS.assistantPlaceholder}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          className="flex-1 rounded border border-line bg-surface px-2 py-1"
        />
        <button type="submit" disabled={isProcessing}>
          {isProcessing ? TEXTS.thinking : TEXTS.ask}
        </button>
        <button type="button" onClick={clear}>
          {TEXTS.clear}
        </button>
        <button type="button" aria-label="Voice mode" onClick={() => setVoiceNotice(true)}>
          Voice
        </button>
      </form>
      {voiceNotice && <p role="status">{TEXTS.voiceUnavailable}</p>}
      {response && (
        <article aria-label="Lumo answer" aria-busy={response.isStreaming === true} className="rounded-lg border border-line p-3">
          <p className="whitespace-pre-wrap" data-source={response.source}>
            {response.text}
          </p>
          {response.sourceMessages && response.sourceMessages.length > 0 && (
            <ul aria-label="Source messages" className="mt-2 text-muted">
              {response.sourceMessages.map((m) => (
                <li key={m.id}>{`${m.from} — ${m.subject}`}</li>
              ))}
            </ul>
          )}
        </article>
      )}
    </section>
  );
}
