import { useSettingsStore, type AiSettings } from '../../../stores/settings-store';
import { readAiStatus } from '../client/local-client';
import { TEXTS } from '../texts';

type Flag = 'autoSummarize' | 'enhancedEntityExtraction' | 'semanticSearchEnabled';

const FLAGS: Array<[Flag, string]> = [
  ['autoSummarize', TEXTS.autoSummarize],
  ['enhancedEntityExtraction', TEXTS.entityExtraction],
  ['semanticSearchEnabled', TEXTS.semanticSearch],
];

/** A model choice: `none` stands for no model (null), then the local server's models. */
function ModelChoice({ label, none, value, models, onChange }: { label: string; none: string; value: string | null; models: string[]; onChange(model: string | null): void }) {
  // A stored model the server no longer lists stays selectable, so the field never shows another than it uses.
  const names = value && !models.includes(value) ? [value, ...models] : models;
  return (
    <label className="flex items-center gap-2">
      {label}
      <select value={value ?? ''} onChange={(e) => onChange(e.target.value === '' ? null : e.target.value)}>
        <option value="">{none}</option>
        {names.map((name) => (
          <option key={name} value={name}>
            {name}
          </option>
        ))}
      </select>
    </label>
  );
}

/** What can be tuned once AI is on: the three feature switches and the generation and embedding models. */
export function AiOptions() {
  const ai = useSettingsStore((s) => s.aiSettings);
  const models = (readAiStatus(useSettingsStore((s) => s.aiStatus))?.models ?? []).map((m) => m.name);
  const set = (change: Partial<AiSettings>) => useSettingsStore.getState().setAiSettings(change);
  return (
    <div className="flex flex-col gap-2">
      {FLAGS.map(([key, label]) => (
        <label key={key} className="flex items-center gap-2">
          <input type="checkbox" role="switch" checked={ai[key]} onChange={(e) => set({ [key]: e.target.checked })} />
          {label}
        </label>
      ))}
      <ModelChoice label={TEXTS.generationModel} none={TEXTS.autoDetect} value={ai.selectedModel} models={models} onChange={(m) => set({ selectedModel: m })} />
      <ModelChoice label={TEXTS.embeddingModel} none={TEXTS.noModelChoice} value={ai.selectedEmbeddingModel} models={models} onChange={(m) => set({ selectedEmbeddingModel: m })} />
    </div>
  );
}

/** The promise the AI section makes about where message content goes. */
export function AiSecurityGuarantee() {
  return (
    <div role="note" aria-label={TEXTS.guaranteeTitle} className="rounded border border-line p-3">
      <p className="m-0 font-semibold">{TEXTS.guaranteeTitle}</p>
      <p className="m-0 text-sm">{TEXTS.guaranteeText}</p>
    </div>
  );
}
