import type { ReactNode } from 'react';
import { isDesktopShell } from '../../../lib/bridge';
import { startOAuthFlow } from '../oauth/browser-flow';
import { connectDesktopAccount } from '../oauth/desktop-flow';
import { PROVIDERS, providerBrand, type Provider } from '../oauth/providers';
import { ProviderMark } from './provider-mark';

/** Connects an account from an onboarding screen: failures are ignored there (the screens move on). */
export function connectFromOnboarding(provider: Provider): void {
  if (isDesktopShell()) void connectDesktopAccount(provider);
  else void startOAuthFlow(provider);
}

/** The card every guided screen sits in. */
export function OnboardingCard({ children, label }: { children: ReactNode; label: string }) {
  return (
    <main className="grid min-h-screen place-items-center bg-shell p-6">
      <section aria-label={label} className="w-full max-w-lg rounded-2xl border border-line bg-surface p-8 shadow-sm">
        {children}
      </section>
    </main>
  );
}

export function PrimaryButton({ children, onClick }: { children: ReactNode; onClick(): void }) {
  return (
    <button type="button" onClick={onClick} className="mt-6 w-full border-accent bg-accent py-2.5 font-medium text-white hover:opacity-90">
      {children}
    </button>
  );
}

export function TextButton({ children, onClick }: { children: ReactNode; onClick(): void }) {
  return (
    <button type="button" onClick={onClick} className="mt-3 border-0 bg-transparent px-0 text-sm text-muted hover:text-fg">
      {children}
    </button>
  );
}

const PROVIDER_NAME: Record<Provider, string> = { gmail: 'Gmail', outlook: 'Outlook', yahoo: 'Yahoo' };

/** One button per provider; `label` words each ("Gmail", or "Add Gmail"). */
export function ProviderChoices({ onChoose, label = (p) => PROVIDER_NAME[p], note }: { onChoose(p: Provider): void; label?: (p: Provider) => string; note?: string }) {
  return (
    <div className="mt-5 flex flex-col gap-3">
      {PROVIDERS.map((p) => (
        <button
          key={p}
          type="button"
          aria-label={`${label(p)} (${providerBrand(p)})`}
          onClick={() => onChoose(p)}
          className="flex items-center gap-3 rounded-xl border border-line bg-surface px-4 py-3 text-left hover:border-accent hover:bg-shell"
        >
          <ProviderMark provider={p} />
          <span className="flex flex-col">
            <span className="font-medium">{label(p)}</span>
            {note && <span className="text-xs text-muted">{note}</span>}
          </span>
        </button>
      ))}
    </div>
  );
}

export type Tier = 'gray' | 'blue' | 'green';
const TIER_LINE: Record<Tier, string> = { gray: 'bg-tier-gray', blue: 'bg-tier-blue', green: 'bg-tier-green' };

/** A sample inbox row with its tier line (the same mark the inbox shows). */
export function SampleRow({ tier, from, subject }: { tier: Tier; from: string; subject: string }) {
  return (
    <li className="flex items-stretch gap-3 rounded-lg border border-line bg-surface px-3 py-2">
      <span aria-hidden="true" className={`w-1 shrink-0 rounded ${tier === 'gray' ? 'bg-transparent' : TIER_LINE[tier]}`} />
      <span className="flex min-w-0 flex-col">
        <span className="truncate text-sm font-medium">{from}</span>
        <span className="truncate text-sm text-muted">{subject}</span>
      </span>
    </li>
  );
}

export function TierLegend({ rows }: { rows: Array<[Tier, string, string]> }) {
  return (
    <ul className="m-0 flex list-none flex-col gap-2 p-0 text-sm">
      {rows.map(([tier, name, text]) => (
        <li key={tier} className="flex items-center gap-2">
          <span aria-hidden="true" className={`h-1 w-6 rounded ${TIER_LINE[tier]}`} />
          <span className="font-medium">{name}</span> <span className="text-muted">{text}</span>
        </li>
      ))}
    </ul>
  );
}
