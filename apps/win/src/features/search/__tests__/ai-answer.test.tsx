import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { InboxMessage } from '../../../stores/inbox-store';

type Pending = { question: string; resolve(text: string): void; signal?: AbortSignal };
const asked: Pending[] = [];
vi.mock('../../ai', () => ({
  excerptOf: (m: InboxMessage) => m.subject,
  useAiEngine: () => ({
    modelName: 'm',
    answerQuestion: (question: string, _excerpts: string[], o?: { signal?: AbortSignal }) =>
      new Promise((resolve) => asked.push({ question, signal: o?.signal, resolve: (text) => resolve({ ok: true, value: text }) })),
  }),
}));
const { useAiAnswer, AI_ANSWER_DEBOUNCE_MS } = await import('../hooks/use-ai-answer');

const item = (id: string) => ({ id, subject: `s-${id}` }) as InboxMessage;
const results = [item('a')];

describe('AI answers in search', () => {
  beforeEach(() => {
    asked.length = 0;
    vi.useFakeTimers();
  });
  afterEach(() => vi.useRealTimers());

  it('asks once after typing settles; a late answer to an older question is dropped; the answer is plain text', async () => {
    const { result, rerender } = renderHook(({ q }) => useAiAnswer(true, q, results), { initialProps: { q: 'in' } });
    rerender({ q: 'inv' });
    rerender({ q: 'invoice' });
    act(() => vi.advanceTimersByTime(AI_ANSWER_DEBOUNCE_MS));
    expect(asked.map((a) => a.question)).toEqual(['invoice']);
    expect(result.current.status).toBe('asking');

    rerender({ q: 'invoice due' });
    expect(asked[0]!.signal?.aborted).toBe(true);
    act(() => vi.advanceTimersByTime(AI_ANSWER_DEBOUNCE_MS));
    await act(async () => asked[0]!.resolve('old answer'));
    expect(result.current).toEqual({ status: 'asking', text: '' });
    await act(async () => asked[1]!.resolve('<b>Due Friday</b>'));
    expect(result.current).toEqual({ status: 'done', text: '<b>Due Friday</b>' });
  });

  it('asks nothing while the switch is off or nothing was found', () => {
    renderHook(() => useAiAnswer(false, 'invoice', results));
    renderHook(() => useAiAnswer(true, 'invoice', []));
    act(() => vi.advanceTimersByTime(AI_ANSWER_DEBOUNCE_MS * 2));
    expect(asked).toEqual([]);
  });
});
