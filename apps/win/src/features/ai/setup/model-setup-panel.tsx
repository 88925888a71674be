import { useEffect, useState, type MouseEvent } from 'react';
import { isDesktopShell, openExternal } from '../../../lib/bridge';
import { useSettingsStore } from '../../../stores/settings-store';
import { readAiStatus } from '../client/local-client';
import { OLLAMA_DOWNLOAD_URL, OLLAMA_LIBRARY_URL, TEXTS } from '../texts';
import { DEFAULT_MODEL, isChecksumMissing, type OllamaSetup } from './setup-state';
import { refreshStatus, retrySetup, setupSnapshot, startPull, useModelSetupStore } from './setup-store';

/** The shared set-up state as views read it, re-rendering when it or the server status changes. */
export function useModelSetup(): OllamaSetup & { isChecking: boolean; modelName: string; selectedModel: string | null } {
  const fields = useModelSetupStore();
  const status = readAiStatus(useSettingsStore((s) => s.aiStatus));
  return { ...setupSnapshot(fields, status), isChecking: fields.isChecking, modelName: DEFAULT_MODEL, selectedModel: status?.selectedModel ?? null };
}

function ExternalLink({ href, children }: { href: string; children: string }) {
  const open = (e: MouseEvent) => {
    e.preventDefault();
    void openExternal(href);
  };
  return (
    <a href={href} target="_blank" rel="noopener noreferrer" onClick={open} className="underline">
      {children}
    </a>
  );
}

function Bar({ label, value }: { label: string; value: number }) {
  return (
    <div role="progressbar" aria-label={label} aria-valuemin={0} aria-valuemax={100} aria-valuenow={value} className="h-2 w-full rounded bg-line">
      <div className="h-2 rounded bg-accent" style={{ width: `${value}%` }} />
    </div>
  );
}

function CopyCommand({ command }: { command: string }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), 2_000);
    return () => clearTimeout(t);
  }, [copied]);
  const copy = () => void navigator.clipboard?.writeText(command).then(() => setCopied(true), () => undefined);
  return (
    <div className="flex items-center gap-2">
      <code className="rounded bg-shell px-2 py-1">{command}</code>
      <button type="button" onClick={copy}>
        {copied ? TEXTS.copied : TEXTS.copy}
      </button>
    </div>
  );
}

/** "Ollama (on-device AI)": what the local model set-up is doing and what the user can do about it. */
export function ModelSetupPanel() {
  const setup = useModelSetup();
  const desktop = isDesktopShell();
  useEffect(() => {
    // The frame checks every 30 s; opening the panel shows a fresh answer at once.
    void refreshStatus();
  }, []);

  return (
    <section aria-label={TEXTS.panelTitle} className="flex flex-col gap-2 rounded-lg border border-line p-4">
      <h3 className="font-semibold">{TEXTS.panelTitle}</h3>
      {setup.state === 'downloading_runtime' && (
        <>
          <p>{`${TEXTS.settingUp} ${setup.progress}%`}</p>
          <Bar label={TEXTS.engineProgressLabel} value={setup.progress} />
          {setup.progressStatus && <p className="text-muted">{setup.progressStatus}</p>}
          <p className="text-muted">{TEXTS.oneTimeNote}</p>
        </>
      )}
      {setup.state === 'download_error' && (
        <>
          <p>{TEXTS.setupFailed}</p>
          <p role="alert">{setup.errorMessage}</p>
          {isChecksumMissing(setup.errorMessage) && (
            <>
              <p>{TEXTS.noChecksum}</p>
              <p>{TEXTS.manualPath}</p>
              <CopyCommand command={`ollama pull ${setup.modelName}`} />
            </>
          )}
          <button type="button" onClick={() => void retrySetup()}>
            {TEXTS.retry}
          </button>
        </>
      )}
      {setup.state === 'no_ollama' &&
        (setup.isChecking ? (
          <p>{TEXTS.checking}</p>
        ) : desktop ? (
          <>
            <p>{TEXTS.settingUp}</p>
            <p className="text-muted">{TEXTS.oneTimeNote}</p>
          </>
        ) : (
          <>
            <p>{TEXTS.needOllama}</p>
            <ExternalLink href={OLLAMA_DOWNLOAD_URL}>{TEXTS.downloadOllama}</ExternalLink>
            <p className="text-muted">{TEXTS.detectAfterInstall}</p>
          </>
        ))}
      {setup.state === 'no_model' && (
        <>
          <p>{TEXTS.noModel}</p>
          <p className="text-muted">{TEXTS.noModelHint}</p>
          <CopyCommand command={`ollama pull ${setup.modelName}`} />
          <div className="flex gap-2">
            <button type="button" onClick={() => void startPull()}>
              {TEXTS.downloadModel}
            </button>
            <ExternalLink href={OLLAMA_LIBRARY_URL}>{TEXTS.browseModels}</ExternalLink>
          </div>
        </>
      )}
      {setup.state === 'pulling' && (
        <>
          <p>{`Downloading... ${setup.progress}%`}</p>
          <Bar label={TEXTS.modelProgressLabel} value={setup.progress} />
          {setup.progressStatus && <p className="text-muted">{setup.progressStatus}</p>}
        </>
      )}
      {setup.state === 'pull_error' && (
        <>
          <p>{TEXTS.downloadFailed}</p>
          <p role="alert">{setup.errorMessage}</p>
          <button type="button" onClick={() => void retrySetup()}>
            {TEXTS.retry}
          </button>
        </>
      )}
      {setup.state === 'ready' && <p>{setup.selectedModel ? `${TEXTS.connected} · ${setup.selectedModel}` : TEXTS.connected}</p>}
    </section>
  );
}
