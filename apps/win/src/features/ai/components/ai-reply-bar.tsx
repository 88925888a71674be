import { useEffect, useRef, useState } from 'react';
import { useSettingsStore } from '../../../stores/settings-store';
import { draftReply, suggestReplies } from '../tasks/ai-tasks';
import type { ReplyTone } from '../tasks/prompts';

const QUICK_REPLIES = ['Thanks!', "Got it, I'll review", 'Sounds good!'];
const TONES: Array<[ReplyTone, string]> = [
  ['match', 'Match tone'],
  ['professional', 'Professional'],
  ['casual', 'Casual'],
  ['concise', 'Concise'],
];
const AUTOMATED_PREFIXES = ['noreply@', 'no-reply@', 'newsletter@', 'marketing@', 'donotreply@', 'do-not-reply@', 'notifications@', 'mailer-daemon@'];

/** Automated senders get no reply suggestions. */
export const isAutomatedSender = (sender: string, hasUnsubscribe: boolean) =>
  hasUnsubscribe || AUTOMATED_PREFIXES.some((p) => sender.toLowerCase().trim().startsWith(p));

/**
 * The AI reply bar of a message: fixed quick replies, the local model's suggestions and drafts in a chosen
 * tone. `onChoose` receives the chosen text (shown as text; the compose window takes it as the body).
 */
export function AiReplyBar({ sender, body, hasUnsubscribe = false, onChoose }: { sender: string; body: string; hasUnsubscribe?: boolean; onChoose: (text: string) => void }) {
  const aiSettings = useSettingsStore((s) => s.aiSettings);
  const toneProfile = useSettingsStore((s) => s.aiToneProfile);
  const [suggestions, setSuggestions] = useState<string[]>([]);
  const [busy, setBusy] = useState<'' | 'suggest' | 'draft'>('');
  const [error, setError] = useState('');
  const inFlight = useRef<AbortController | null>(null);

  useEffect(() => {
    setSuggestions([]);
    setError('');
    return () => inFlight.current?.abort();
  }, [body]);

  if (!aiSettings.enabled || isAutomatedSender(sender, hasUnsubscribe)) return null;

  const begin = (what: 'suggest' | 'draft') => {
    inFlight.current?.abort();
    inFlight.current = new AbortController();
    setBusy(what);
    setError('');
    return inFlight.current.signal;
  };
  const suggest = async () => {
    const signal = begin('suggest');
    const result = await suggestReplies(body, aiSettings, { signal });
    if (signal.aborted) return;
    setBusy('');
    if (result.ok) setSuggestions(result.value);
    else setError(result.error.message);
  };
  const draft = async (tone: ReplyTone) => {
    const signal = begin('draft');
    const profile = tone === 'match' && typeof toneProfile === 'string' ? toneProfile : undefined;
    const result = await draftReply(body, tone, aiSettings, { signal, toneProfile: profile });
    if (signal.aborted) return;
    setBusy('');
    if (result.ok) onChoose(result.value.trim());
    else setError(result.error.message);
  };

  return (
    <div aria-label="AI reply bar" role="group" className="flex flex-wrap items-center gap-2">
      <span>Quick replies:</span>
      {[...QUICK_REPLIES, ...suggestions].map((text, i) => (
        <button key={`${i}-${text}`} type="button" onClick={() => onChoose(text)}>
          {text}
        </button>
      ))}
      <button type="button" onClick={() => void suggest()} disabled={busy !== ''}>
        {busy === 'suggest' ? 'Thinking...' : 'AI Suggest'}
      </button>
      <span>{busy === 'draft' ? 'Generating...' : 'Generate draft'}</span>
      {TONES.map(([tone, label]) => (
        <button key={tone} type="button" onClick={() => void draft(tone)} disabled={busy !== ''}>
          {label}
        </button>
      ))}
      {error && <p role="alert">{error}</p>}
    </div>
  );
}
