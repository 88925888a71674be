import * as Dialog from '@radix-ui/react-dialog';
import { useState } from 'react';
import { useSettingsStore } from '../../../stores/settings-store';
import { readAiStatus } from '../client/local-client';
import { ModelSetupPanel } from '../setup/model-setup-panel';
import { AI_DISCLOSURE_TEXT, disableAi, enableAi } from '../tasks/ai-gate';
import { TEXTS } from '../texts';
import { AiOptions, AiSecurityGuarantee } from './ai-options';
import { WritingStyleCard } from './writing-style-card';

/**
 * The settings page's AI section: the model set-up panel and the switch that turns AI on (after the user has
 * accepted the disclosure once) or off.
 */
export function AiSettingsSection() {
  const aiSettings = useSettingsStore((s) => s.aiSettings);
  const status = readAiStatus(useSettingsStore((s) => s.aiStatus));
  const [asking, setAsking] = useState(false);

  const turnOn = (model: string | null) => useSettingsStore.getState().setAiSettings(model ? enableAi(model) : { ...enableAi(''), selectedModel: null });
  const toggle = () => {
    if (aiSettings.enabled) useSettingsStore.getState().setAiSettings(disableAi(aiSettings));
    else if (aiSettings.disclosureAcknowledged) turnOn(aiSettings.selectedModel);
    else setAsking(true);
  };
  const accept = () => {
    turnOn(status?.models[0]?.name ?? null);
    setAsking(false);
  };

  return (
    <section aria-label={TEXTS.sectionTitle} className="flex flex-col gap-3">
      <h2 className="text-lg font-semibold">{TEXTS.sectionTitle}</h2>
      <p className="text-muted">{TEXTS.sectionLead}</p>
      <ModelSetupPanel />
      <label className="flex items-center gap-2">
        <input type="checkbox" role="switch" checked={aiSettings.enabled} onChange={toggle} />
        {TEXTS.enableSwitch}
      </label>
      {aiSettings.enabled && <AiOptions />}
      {aiSettings.enabled && <WritingStyleCard />}
      <AiSecurityGuarantee />
      <p className="whitespace-pre-wrap text-sm text-muted">{AI_DISCLOSURE_TEXT}</p>
      <Dialog.Root open={asking} onOpenChange={setAsking}>
        <Dialog.Portal>
          <Dialog.Overlay className="fixed inset-0 bg-black/40" />
          <Dialog.Content className="fixed left-1/2 top-1/2 max-w-lg -translate-x-1/2 -translate-y-1/2 rounded-lg bg-surface p-5 text-fg">
            <Dialog.Title className="mb-2 text-lg font-semibold">{TEXTS.disclosureTitle}</Dialog.Title>
            <Dialog.Description className="whitespace-pre-wrap">{AI_DISCLOSURE_TEXT}</Dialog.Description>
            <div className="mt-4 flex justify-end gap-2">
              <Dialog.Close asChild>
                <button type="button">{TEXTS.cancel}</button>
              </Dialog.Close>
              <button type="button" onClick={accept}>
                {TEXTS.acceptEnable}
              </button>
            </div>
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>
    </section>
  );
}
