import { useEffect, useRef, useState } from 'react';
import { useAiEngine } from '../engine/use-ai-engine';
import { TEXTS } from '../texts';

/** The text a summary is made from: the subject line, then the message text. */
export const summaryInput = (subject: string, text: string) => (subject ? `Subject: ${subject}\n\n${text}` : text);

/**
 * "Summarize" for one message: a local-model summary shown as plain text under the button. Shown only while
 * the engine is available; leaving the message stops the request.
 */
export function SummaryButton({ subject, text }: { subject: string; text: string }) {
  const engine = useAiEngine();
  const [summary, setSummary] = useState<string | null>(null);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const inFlight = useRef<AbortController | null>(null);

  useEffect(() => {
    setSummary(null);
    setError('');
    return () => inFlight.current?.abort();
  }, [subject, text]);

  if (!engine.aiAvailable) return null;

  const run = async () => {
    inFlight.current?.abort();
    const controller = new AbortController();
    inFlight.current = controller;
    setBusy(true);
    setError('');
    const result = await engine.generateSummary(summaryInput(subject, text), { signal: controller.signal });
    if (controller.signal.aborted) return;
    setBusy(false);
    if (result.ok) setSummary(result.value);
    else setError(result.error.message);
  };

  return (
    <div className="flex flex-col gap-1">
      <button type="button" onClick={() => void run()} disabled={busy}>
        {busy ? TEXTS.summarizing : TEXTS.summarize}
      </button>
      {summary !== null && (
        <p aria-label={TEXTS.summaryLabel} className="whitespace-pre-wrap rounded bg-shell p-2">
          {summary}
        </p>
      )}
      {error && <p role="alert">{error}</p>}
    </div>
  );
}
