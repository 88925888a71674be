import { useEffect, useRef, useState } from 'react';
import { draftReply, suggestReplies, type ReplyTone } from '../../ai';
import { useSettingsStore } from '../../../stores/settings-store';
import { ComposePopup } from './compose-popup';

const TONES: Array<[ReplyTone, string]> = [
  ['match', 'Match tone'],
  ['professional', 'Professional'],
  ['casual', 'Casual'],
  ['concise', 'Concise'],
];

const profileFor = (tone: ReplyTone): string | undefined => {
  const profile = useSettingsStore.getState().aiToneProfile;
  return tone === 'match' && typeof profile === 'string' ? profile : undefined;
};

/** One request at a time; a newer one or the window closing cancels the one before. */
function useAiRequest() {
  const current = useRef<AbortController | null>(null);
  useEffect(() => () => current.current?.abort(), []);
  return () => {
    current.current?.abort();
    current.current = new AbortController();
    return current.current.signal;
  };
}

/**
 * Suggestions and drafts for a reply, from the local model. The text comes back as plain text; the window
 * puts it in the body as text (escaped paragraphs in rich mode). A failure changes nothing.
 */
export function AiReplySuggestions({ repliedBody, onText }: { repliedBody: string; onText(text: string): void }) {
  const aiSettings = useSettingsStore((s) => s.aiSettings);
  const [suggestions, setSuggestions] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);
  const [menu, setMenu] = useState(false);
  const begin = useAiRequest();

  useEffect(() => {
    const signal = begin();
    void suggestReplies(repliedBody, aiSettings, { signal }).then((r) => {
      if (!signal.aborted && r.ok) setSuggestions(r.value);
    });
    // Fetched once when the window opens for this reply.
  }, [repliedBody]); // eslint-disable-line react-hooks/exhaustive-deps

  const draft = async (tone: ReplyTone) => {
    setMenu(false);
    const signal = begin();
    setBusy(true);
    const result = await draftReply(repliedBody, tone, aiSettings, { signal, toneProfile: profileFor(tone) });
    if (signal.aborted) return;
    setBusy(false);
    if (result.ok && result.value.trim() !== '') onText(result.value.trim());
  };

  return (
    <div role="group" aria-label="Reply suggestions" className="relative flex flex-wrap items-center gap-1 px-3 py-1 text-xs">
      {suggestions.map((text, i) => (
        <button key={`${i}-${text}`} type="button" aria-label={`Use suggestion: ${text}`} className="rounded-full border border-line px-2" onClick={() => onText(text)}>
          {text}
        </button>
      ))}
      <button type="button" aria-expanded={menu} disabled={busy} onClick={() => setMenu((m) => !m)}>
        {busy ? 'Generating suggestions...' : 'Draft reply...'}
      </button>
      {menu && (
        <div role="menu" aria-label="Draft reply" className="absolute left-3 top-full z-20 flex flex-col rounded border border-line bg-surface p-1 shadow">
          {TONES.map(([tone, label]) => (
            <button key={tone} type="button" role="menuitem" className="text-left" onClick={() => void draft(tone)}>
              {label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

/** "Draft with Lumo": an instruction and a tone; the draft replaces the body. */
export function DraftWithLumo({ repliedBody, onText, onClose }: { repliedBody: string; onText(text: string): void; onClose(): void }) {
  const aiSettings = useSettingsStore((s) => s.aiSettings);
  const [instruction, setInstruction] = useState('');
  const [tone, setTone] = useState<ReplyTone>('professional');
  const [busy, setBusy] = useState(false);
  const [done, setDone] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const begin = useAiRequest();

  const generate = async () => {
    if (busy) return;
    const signal = begin();
    setBusy(true);
    setError(null);
    const result = await draftReply(repliedBody, tone, aiSettings, { signal, instruction: instruction.trim() || undefined, toneProfile: profileFor(tone) });
    if (signal.aborted) return;
    setBusy(false);
    if (result.ok && result.value.trim() !== '') {
      onText(result.value.trim());
      setDone(true);
    } else setError(result.ok ? 'Lumo returned no draft.' : result.error.message);
  };

  return (
    <ComposePopup label="Draft with Lumo" className="w-[320px] p-3 text-sm" onClose={onClose} onEnter={() => void generate()} enterInFieldsOnly>
      <input
        autoFocus
        aria-label="Instruction"
        placeholder='e.g. "decline politely"'
        className="rounded border border-line bg-transparent px-2 py-1"
        value={instruction}
        onChange={(e) => setInstruction(e.target.value)}
      />
      <select aria-label="Tone" className="rounded border border-line bg-transparent" value={tone} onChange={(e) => setTone(e.target.value as ReplyTone)}>
        {TONES.map(([value, label]) => (
          <option key={value} value={value}>
            {label}
          </option>
        ))}
      </select>
      {error && (
        <p role="alert" className="m-0 text-red-600">
          {error}
        </p>
      )}
      <div className="flex justify-end gap-2">
        {done && (
          <button
            type="button"
            onClick={() => {
              onText('');
              setInstruction('');
              setDone(false);
            }}
          >
            Clear
          </button>
        )}
        <button type="button" disabled={busy} onClick={() => void generate()}>
          {busy ? 'Generating...' : done ? 'Regenerate' : 'Generate'}
        </button>
      </div>
    </ComposePopup>
  );
}
