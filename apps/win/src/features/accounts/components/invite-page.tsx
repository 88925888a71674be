import { useState } from 'react';
import { useNavigate, useSearchParams } from 'react-router';
import { providerBrand } from '../oauth/providers';
import { connectFromOnboarding, OnboardingCard, PrimaryButton, ProviderChoices, SampleRow } from './onboarding-parts';

const SAMPLE_SENDER = 'Alex Morgan';
const SAMPLE_ORG = 'Morgan & Partners LLP';

const initials = (name: string) =>
  name
    .split(/\s+/)
    .filter(Boolean)
    .slice(0, 2)
    .map((w) => w[0]?.toUpperCase() ?? '')
    .join('');

/** `/invite`: a recipient's first run — connect the address the message came to, then a second one. */
export default function RecipientOnboardingPage() {
  const [params] = useSearchParams();
  const navigate = useNavigate();
  const [step, setStep] = useState(0);
  const from = params.get('from') || SAMPLE_SENDER;
  const org = params.get('org') || SAMPLE_ORG;

  if (step === 1 || step === 2) {
    const first = step === 1;
    return (
      <OnboardingCard label={first ? 'Connect the email you received the message on' : 'Almost there'}>
        {first ? (
          <>
            <h1 className="m-0 text-xl font-semibold">Step 1: Connect the email you received the message on</h1>
            <p className="mt-2 text-muted">This verifies you're the intended recipient.</p>
          </>
        ) : (
          <>
            <h1 className="m-0 text-2xl font-semibold">Almost there.</h1>
            <h2 className="mt-3 mb-1 text-base font-semibold">Why two addresses?</h2>
            <p className="m-0 text-sm text-muted">
              The message was split across two providers, so no single one holds it. Connect a second address to collect the other half.
            </p>
          </>
        )}
        <ProviderChoices
          label={first ? undefined : (p) => `Add ${providerBrand(p)}`}
          note={first ? 'OAuth sign-in · no password stored' : 'Use a different provider than step 1'}
          onChoose={(p) => {
            connectFromOnboarding(p);
            setStep(step + 1);
          }}
        />
      </OnboardingCard>
    );
  }
  if (step === 3) {
    return (
      <OnboardingCard label="Reconstructing">
        <h1 className="m-0 text-2xl font-semibold">Reconstructing...</h1>
        <p className="mt-2 text-muted">Collecting shares from your connected providers.</p>
        <p className="mt-4 rounded-lg bg-shell px-3 py-2 text-sm">2 of 2 shares collected · threshold met</p>
        <PrimaryButton onClick={() => setStep(4)}>Read message</PrimaryButton>
      </OnboardingCard>
    );
  }
  if (step === 4) {
    return (
      <OnboardingCard label="Message unlocked">
        <h1 className="m-0 text-2xl font-semibold">Message unlocked</h1>
        <ul className="mt-4 list-none p-0">
          <SampleRow tier="blue" from={from} subject="Privileged: settlement terms (secured)" />
        </ul>
        <p className="mt-3 text-sm text-muted">This message was split across 2 providers. Reconstructed on your device.</p>
        <p className="mt-3 text-sm">Want fault tolerance? Add a third address.</p>
        <PrimaryButton onClick={() => void navigate('/app')}>Go to inbox</PrimaryButton>
      </OnboardingCard>
    );
  }
  return (
    <OnboardingCard label="Private message waiting">
      <h1 className="m-0 text-2xl font-semibold">Private message waiting</h1>
      <div className="mt-5 flex items-center gap-3">
        <span className="grid size-11 place-items-center rounded-full bg-accent font-semibold text-white" aria-hidden="true">
          {initials(from)}
        </span>
        <span className="flex flex-col">
          <span className="font-medium">{from}</span>
          <span className="text-sm text-muted">{org}</span>
        </span>
      </div>
      <p className="mt-4 text-muted">sent you a privileged message that only you can read. Connect your email to unlock it.</p>
      <PrimaryButton onClick={() => setStep(1)}>Unlock your message</PrimaryButton>
    </OnboardingCard>
  );
}
