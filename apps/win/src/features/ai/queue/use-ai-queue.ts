import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useAiEngine } from '../engine/use-ai-engine';
import { AiQueue, type AiQueueResult } from './ai-queue';

export type QueueStatus = { queued: number; processed: number; total: number };

/**
 * The AI queue for a view: present only while the engine is available (else `queueMessage` does nothing).
 * Each message id is processed once; results stay in memory for the life of the view.
 */
export function useAiQueue() {
  const engine = useAiEngine();
  const queue = useMemo(
    () => (engine.aiAvailable ? new AiQueue({ generateSummary: engine.generateSummary, extractActionItems: engine.extractActionItems }) : null),
    [engine],
  );
  const results = useRef(new Map<string, AiQueueResult>());
  const seen = useRef(new Set<string>());
  const [status, setStatus] = useState<QueueStatus>({ queued: 0, processed: 0, total: 0 });

  useEffect(() => () => queue?.clearQueue(), [queue]);

  const queueMessage = useCallback(
    (messageId: string, body: string, subject: string) => {
      if (!queue || seen.current.has(messageId)) return;
      seen.current.add(messageId);
      setStatus((s) => ({ ...s, queued: s.queued + 1, total: s.total + 1 }));
      void queue.processMessage(messageId, body, subject).then((result) => {
        results.current.set(messageId, result);
        setStatus((s) => ({ ...s, queued: Math.max(0, s.queued - 1), processed: s.processed + 1 }));
      });
    },
    [queue],
  );
  const getResult = useCallback((messageId: string) => results.current.get(messageId), []);

  return { queueMessage, processingStatus: status, getResult };
}
