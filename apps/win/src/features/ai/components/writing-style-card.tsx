import { useState } from 'react';
import { useSettingsStore } from '../../../stores/settings-store';
import { analyzeMyWritingStyle, isToneProfileStale } from '../tasks/writing-style';

const FOOTER = 'Your emails are analyzed locally by Lumo. Only the style description is saved.';
const dateText = (ms: number) => new Date(ms).toLocaleDateString('en-US', { month: 'short', day: 'numeric', year: 'numeric' });

/** The writing-style card of the AI settings: analyse sent mail locally, show, re-analyse or reset the profile. */
export function WritingStyleCard() {
  const profile = useSettingsStore((s) => s.aiToneProfile);
  const analyzedAt = useSettingsStore((s) => s.toneProfileAnalyzedAt);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');

  const analyze = async () => {
    setBusy(true);
    setError('');
    const result = await analyzeMyWritingStyle();
    setBusy(false);
    if (!result.ok) setError(result.error.message);
  };

  if (typeof profile !== 'string' || analyzedAt === null) {
    return (
      <div className="flex flex-col gap-2 rounded-lg border border-line p-4">
        <h3 className="font-semibold">Writing style</h3>
        <p className="text-muted">Analyze your sent emails so Lumo can match your writing style when drafting replies.</p>
        <button type="button" onClick={() => void analyze()} disabled={busy}>
          {busy ? 'Analyzing...' : 'Analyze my writing style'}
        </button>
        {error && <p role="alert">{error}</p>}
        <p className="text-sm text-muted">{FOOTER}</p>
      </div>
    );
  }
  return (
    <div className="flex flex-col gap-2 rounded-lg border border-line p-4">
      <h3 className="font-semibold">Writing style analyzed</h3>
      <p className="text-muted">{`on ${dateText(analyzedAt)}`}</p>
      <blockquote className="whitespace-pre-wrap border-l-2 border-line pl-3">{profile}</blockquote>
      {isToneProfileStale(analyzedAt, Date.now()) && <p>Your style profile is over 7 days old. Consider re-analyzing.</p>}
      <div className="flex gap-2">
        <button type="button" onClick={() => void analyze()} disabled={busy}>
          {busy ? 'Analyzing...' : 'Re-analyze'}
        </button>
        <button type="button" onClick={() => useSettingsStore.getState().clearAiToneProfile()}>
          Reset
        </button>
      </div>
      {error && <p role="alert">{error}</p>}
      <p className="text-sm text-muted">{FOOTER}</p>
    </div>
  );
}
