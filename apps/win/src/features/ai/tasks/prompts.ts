import type { ChatMessage } from '../client/local-client';

/** The exact prompts of the AI tasks, and the input bounds that keep a small local model inside its time-out. */

export const MAX_EMAIL_CHARS = 4_000;
export const MAX_EXCERPT_BLOCK_CHARS = 16_000;
export const MAX_REPLY_EMAIL_CHARS = 2_000;
export const MAX_STYLE_SAMPLE_CHARS = 4_000;

export const SUMMARY_SYSTEM = 'You are a concise email summarizer. Summarize the email in 2-3 sentences. Return ONLY the summary.';

export const ANSWER_SYSTEM =
  "You are Lumo, the user's email search assistant. The email excerpts below are from the user's inbox. " +
  'Answer using ONLY these excerpts. Be concise (2-4 sentences). If no excerpts match the question, say ' +
  '"I didn\'t find matching emails for that query." Never say you lack access.';

export const ACTION_ITEMS_SYSTEM =
  'Extract action items and follow-ups from this email. Return a JSON array of strings. Each string is one action item. ' +
  'If none found, return []. Return ONLY the JSON array.';

export const STYLE_SYSTEM =
  "You are a writing style analyzer. Analyze the writing samples below and describe the author's writing style in 2-3 sentences. " +
  'Focus on: tone (formal/casual/mixed), sentence length, vocabulary complexity, common phrases or patterns, and overall voice. ' +
  'Do NOT include any names, email addresses, or specific content from the emails. Output ONLY the style description.';

export const SUGGEST_REPLIES_PROMPT =
  'Given this email, suggest exactly 3 short reply options (each under 6 words). Return only the 3 suggestions, one per line, no numbering.';

export type ReplyTone = 'match' | 'professional' | 'casual' | 'concise';
export type DetectedTone = Exclude<ReplyTone, 'match'>;

export const TONE_SENTENCES: Record<DetectedTone, string> = {
  professional: 'Write a professional, polite reply.',
  casual: 'Write a friendly, casual reply.',
  concise: 'Write a brief, to-the-point reply.',
};

const cut = (text: string, limit: number) => text.slice(0, limit);
const chat = (system: string, user: string): ChatMessage[] => [
  { role: 'system', content: system },
  { role: 'user', content: user },
];

export const summaryMessages = (text: string) => chat(SUMMARY_SYSTEM, cut(text, MAX_EMAIL_CHARS));

export const actionItemMessages = (text: string) => chat(ACTION_ITEMS_SYSTEM, cut(text, MAX_EMAIL_CHARS));

/** Excerpts joined by a "---" line, the block cut to 16,000 characters. */
export const excerptBlock = (excerpts: string[]) => cut(excerpts.join('\n---\n'), MAX_EXCERPT_BLOCK_CHARS);

export const answerMessages = (question: string, excerpts: string[]) =>
  chat(ANSWER_SYSTEM, `Question: ${question}\n\nEmails:\n${excerptBlock(excerpts)}`);

export const styleMessages = (samples: string) =>
  chat(STYLE_SYSTEM, `Analyze the writing style from these email samples:\n\n${cut(samples, MAX_STYLE_SAMPLE_CHARS)}`);

/** Email text of the reply prompts: whole up to 2,000 characters, else its first 2,000 and "...". */
export const replyEmailText = (body: string) => (body.length > MAX_REPLY_EMAIL_CHARS ? `${body.slice(0, MAX_REPLY_EMAIL_CHARS)}...` : body);

export const suggestRepliesPrompt = (body: string) => `${SUGGEST_REPLIES_PROMPT}\n\nEmail:\n${replyEmailText(body)}`;

export type DraftOptions = { instruction?: string; toneProfile?: string };

/** The draft prompt; `detected` is the sender's tone, used when `tone` is "match". */
export function draftReplyPrompt(body: string, tone: ReplyTone, detected: DetectedTone, options: DraftOptions = {}): string {
  let prompt = '';
  if (options.instruction) prompt += `The user wants to: ${options.instruction}. `;
  if (tone === 'match') prompt += `Match the sender's ${detected} tone. `;
  prompt += TONE_SENTENCES[tone === 'match' ? detected : tone];
  prompt += ' Reply to this email. Do not include a subject line. Output only the reply body.';
  if (options.toneProfile) prompt += ` Match this writing style: ${options.toneProfile}`;
  return `${prompt}\n\nEmail:\n${replyEmailText(body)}`;
}
