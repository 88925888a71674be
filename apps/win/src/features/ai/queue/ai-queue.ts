import type { EngineTasks } from '../engine/engine';
import { topicTags } from '../tasks/text-rules';

export type AiQueueResult = {
  messageId: string;
  summary: string | null;
  actionItems: string[];
  topicTags: string[];
  processedAt: number;
};

type Entry = { messageId: string; text: string; subject: string; resolve: (r: AiQueueResult) => void };

/**
 * Summarises messages one at a time, first in first out; each message's summary and action items are asked
 * for together. A failed summary is null and failed action items an empty list: the queue never stops on one
 * message. `clearQueue` drops what waits and stops the message in progress.
 */
export class AiQueue {
  private readonly waiting: Entry[] = [];
  private running = false;
  private controller = new AbortController();

  constructor(
    private readonly tasks: Pick<EngineTasks, 'generateSummary' | 'extractActionItems'>,
    private readonly now: () => number = Date.now,
  ) {}

  get queuedCount(): number {
    return this.waiting.length;
  }

  get isProcessing(): boolean {
    return this.running;
  }

  processMessage(messageId: string, text: string, subject: string): Promise<AiQueueResult> {
    return new Promise((resolve) => {
      this.waiting.push({ messageId, text, subject, resolve });
      void this.drain();
    });
  }

  clearQueue(): void {
    this.waiting.length = 0;
    this.controller.abort();
    this.controller = new AbortController();
  }

  private async drain(): Promise<void> {
    if (this.running) return;
    this.running = true;
    try {
      for (let entry = this.waiting.shift(); entry; entry = this.waiting.shift()) {
        const input = entry.subject ? `Subject: ${entry.subject}\n\n${entry.text}` : entry.text;
        const signal = this.controller.signal;
        const [summary, items] = await Promise.all([this.tasks.generateSummary(input, { signal }), this.tasks.extractActionItems(input, { signal })]);
        entry.resolve({
          messageId: entry.messageId,
          summary: summary.ok ? summary.value : null,
          actionItems: items.ok ? items.value : [],
          topicTags: topicTags(entry.subject, entry.text),
          processedAt: this.now(),
        });
      }
    } finally {
      this.running = false;
    }
  }
}
