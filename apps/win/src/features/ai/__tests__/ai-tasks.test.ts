import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { startFakeModelServer, type FakeModelServer } from '../../../../tests/fakes/fake-model-server.mjs';
import { DEFAULT_AI_SETTINGS } from '../../../stores/settings-store';
import { checkAiGate, disableAi, enableAi } from '../tasks/ai-gate';
import {
  analyzeWritingStyle,
  answerQuestion,
  answerQuestionStream,
  draftReply,
  extractActionItems,
  suggestReplies,
  summarizeEmail,
} from '../tasks/ai-tasks';
import { classifyIntent } from '../tasks/intent';
import { parseActionItems } from '../tasks/reply-parsing';
import { detectTone, topicTags } from '../tasks/text-rules';

let fake: FakeModelServer;
beforeAll(async () => {
  fake = await startFakeModelServer();
});
afterAll(() => fake.close());
afterEach(() => {
  fake.clearFaults();
  fake.log.length = 0;
});

const lastBody = (path: string) => fake.requests(path).at(-1)?.body;
const on = { endpoint: '' };
beforeAll(() => {
  on.endpoint = fake.origin;
});
const enabled = enableAi('qwen3.5:4b');

describe('exact prompts', () => {
  test('summary: system text, the email cut to 4,000 characters, trimmed reply', async () => {
    fake.setReply(() => '  The gist.  \n');
    const email = 'a'.repeat(4_100);
    expect(await summarizeEmail('m1', email, on)).toEqual({ ok: true, value: 'The gist.' });
    expect(lastBody('/v1/chat/completions')).toEqual({
      model: 'm1',
      stream: false,
      messages: [
        { role: 'system', content: 'You are a concise email summarizer. Summarize the email in 2-3 sentences. Return ONLY the summary.' },
        { role: 'user', content: 'a'.repeat(4_000) },
      ],
    });
  });

  test('question answering: excerpts joined by "---" lines, the block cut to 16,000 characters', async () => {
    fake.setReply(() => 'Answer.');
    expect(await answerQuestion('m1', 'when is the review?', ['From: Ann\nbody one', 'From: Bob\nbody two'], on)).toEqual({ ok: true, value: 'Answer.' });
    const [system, userMsg] = lastBody('/v1/chat/completions').messages;
    expect(system.content).toBe(
      "You are Lumo, the user's email search assistant. The email excerpts below are from the user's inbox. Answer using ONLY these excerpts. Be concise (2-4 sentences). If no excerpts match the question, say \"I didn't find matching emails for that query.\" Never say you lack access.",
    );
    expect(userMsg.content).toBe('Question: when is the review?\n\nEmails:\nFrom: Ann\nbody one\n---\nFrom: Bob\nbody two');
    await answerQuestion('m1', 'q', ['x'.repeat(10_000), 'y'.repeat(10_000)], on);
    expect(lastBody('/v1/chat/completions').messages[1].content).toBe(`Question: q\n\nEmails:\n${`${'x'.repeat(10_000)}\n---\n${'y'.repeat(10_000)}`.slice(0, 16_000)}`);
  });

  test('action items: system text and the parsed list', async () => {
    fake.setReply(() => 'Sure!\n["Send the report", 42, {"a":1}, "Book the room"]\nHope that helps.');
    expect(await extractActionItems('m1', 'Please send the report', on)).toEqual({ ok: true, value: ['Send the report', 'Book the room'] });
    expect(lastBody('/v1/chat/completions').messages[0].content).toBe(
      'Extract action items and follow-ups from this email. Return a JSON array of strings. Each string is one action item. If none found, return []. Return ONLY the JSON array.',
    );
  });

  test('writing style: samples cut to 4,000 characters under their lead line; reply untrimmed', async () => {
    fake.setReply(() => ' Warm and brief. ');
    expect(await analyzeWritingStyle('m1', 's'.repeat(5_000), on)).toEqual({ ok: true, value: ' Warm and brief. ' });
    const [system, userMsg] = lastBody('/v1/chat/completions').messages;
    expect(system.content).toBe(
      "You are a writing style analyzer. Analyze the writing samples below and describe the author's writing style in 2-3 sentences. Focus on: tone (formal/casual/mixed), sentence length, vocabulary complexity, common phrases or patterns, and overall voice. Do NOT include any names, email addresses, or specific content from the emails. Output ONLY the style description.",
    );
    expect(userMsg.content).toBe(`Analyze the writing style from these email samples:\n\n${'s'.repeat(4_000)}`);
  });

  test('reply suggestions: one prompt to generate, email over 2,000 characters cut with "..."', async () => {
    fake.setReply(() => '  Sounds good \n\nThanks!\nLet me check\nA fourth\n');
    expect(await suggestReplies('b'.repeat(2_001), enabled, on)).toEqual({ ok: true, value: ['Sounds good', 'Thanks!', 'Let me check'] });
    expect(lastBody('/api/generate')).toEqual({
      model: 'qwen3.5:4b',
      stream: false,
      prompt: `Given this email, suggest exactly 3 short reply options (each under 6 words). Return only the 3 suggestions, one per line, no numbering.\n\nEmail:\n${'b'.repeat(2_000)}...`,
    });
    fake.setReply(() => ' \n \n');
    expect(await suggestReplies('hi', enabled, on)).toEqual({ ok: false, error: { code: 'INVALID_RESPONSE', message: 'No suggestions generated' } });
  });

  test.each([
    ['professional', {}, 'Write a professional, polite reply. Reply to this email. Do not include a subject line. Output only the reply body.'],
    ['casual', { instruction: 'decline politely' }, 'The user wants to: decline politely. Write a friendly, casual reply. Reply to this email. Do not include a subject line. Output only the reply body.'],
    ['concise', {}, 'Write a brief, to-the-point reply. Reply to this email. Do not include a subject line. Output only the reply body.'],
    ['match', { toneProfile: 'Short and warm.' }, "Match the sender's concise tone. Write a brief, to-the-point reply. Reply to this email. Do not include a subject line. Output only the reply body. Match this writing style: Short and warm."],
  ] as const)('draft reply, tone %s', async (tone, options, lead) => {
    fake.setReply(() => 'Dear Ann, ...');
    expect(await draftReply('Can we meet?', tone, enabled, { ...on, ...options })).toEqual({ ok: true, value: 'Dear Ann, ...' });
    expect(lastBody('/api/generate').prompt).toBe(`${lead}\n\nEmail:\nCan we meet?`);
  });

  test('streamed answer falls back to the answer in one piece when streaming fails', async () => {
    fake.setReply(() => 'From the fallback.');
    fake.setFault('/v1/chat/completions', { status: 500 });
    expect(await answerQuestionStream('m1', 'q', ['e'], () => undefined, on)).toEqual({ ok: false, error: { code: 'GENERATION_FAILED', message: 'Chat completion failed: 500' } });
    expect(fake.requests('/v1/chat/completions').map((r) => r.body.stream)).toEqual([true, false]);
  });
});

describe('the disclosure gate', () => {
  test.each([
    [{ ...DEFAULT_AI_SETTINGS }, 'AI_DISABLED', 'AI disclosure must be acknowledged before enabling AI features'],
    [{ ...DEFAULT_AI_SETTINGS, disclosureAcknowledged: true }, 'AI_DISABLED', 'AI search is disabled. Enable it in Settings.'],
    [{ ...enabled, selectedModel: null }, 'NO_MODEL_AVAILABLE', 'No AI model selected'],
  ])('%o', async (settings, code, message) => {
    expect(await suggestReplies('hi', settings, on)).toEqual({ ok: false, error: { code, message } });
    expect(await draftReply('hi', 'concise', settings, on)).toEqual({ ok: false, error: { code, message } });
    expect(fake.log).toEqual([]);
  });

  test('enable and disable transformations', () => {
    expect(enableAi('m')).toEqual({ enabled: true, disclosureAcknowledged: true, autoSummarize: true, enhancedEntityExtraction: true, selectedModel: 'm', semanticSearchEnabled: false, selectedEmbeddingModel: null, selectedRuntime: null });
    const off = disableAi({ ...enableAi('m'), semanticSearchEnabled: true });
    expect(off).toMatchObject({ enabled: false, autoSummarize: false, enhancedEntityExtraction: false, disclosureAcknowledged: true, selectedModel: 'm', semanticSearchEnabled: true });
    expect(checkAiGate(off).ok).toBe(false);
  });
});

describe('action-item parsing', () => {
  test.each([
    ['Sure, here they are: ["Call Bob", 3] thanks', ['Call Bob']],
    ['[]', []],
    ['No action items.', []],
    ['[not json]', []],
    ['{"items": ["x"]}', ['x']], // the brackets inside the object still hold an array
    ['first [ "a" ] and then [ "b" ]', []],
    ['```json\n[\n  "Pay invoice",\n  null,\n  "Reply to Ann"\n]\n```', ['Pay invoice', 'Reply to Ann']],
    [']["x"', []],
  ])('%j', (reply, items) => expect(parseActionItems(reply)).toEqual(items));
});

describe('rules without a model', () => {
  const words = (n: number, extra = '') => `${Array.from({ length: n }, () => 'word').join(' ')} ${extra}`.trim();

  test.each([
    [words(25, 'lol haha!!! cheers'), 'concise'],
    [words(37, 'lol wow!!'), 'casual'],
    [words(40, 'Kind regards, sincerely'), 'professional'],
    [words(120), 'professional'],
    [words(50), 'concise'],
    [words(40, 'see you :)'), 'casual'], // "yo" inside "you" plus an emoticon
  ])('tone of %j', (text, tone) => expect(detectTone(text)).toBe(tone));

  test.each([
    ['Invoice due', 'please pay by Friday, meeting after', ['finance', 'meeting']],
    ['Flight', 'urgent: NDA for the candidate', ['legal', 'action', 'travel', 'hiring']],
    ['Hello', 'follow-up on the call', ['meeting', 'action']],
    ['Hello', 'nothing here', []],
  ])('topics of %j', (subject, text, tags) => expect(topicTags(subject, text)).toEqual(tags));

  test.each([
    ['from Alice last week', 'message_search'],
    ['how do I add another account', 'product_help'],
    ['what is dorv', 'product_help'],
    ['', 'message_search'],
    ['   ', 'message_search'],
    ['from alice', 'message_search'],
    ['what did Bob say about the budget', 'message_search'],
    ['how do I find the invoice for March', 'message_search'],
    ['what are the green borders', 'product_help'],
    ['connect my gmail', 'product_help'],
    ['the $5K quote', 'message_search'],
    ['HOW TO export contacts', 'product_help'],
    ['lunch plans', 'message_search'],
  ])('intent of %j', (query, intent) => expect(classifyIntent(query)).toBe(intent));
});
