import { useState } from 'react';
import { useNavigate } from 'react-router';
import { useSsoStore } from '../stores/accounts-store';
import { connectFromOnboarding, OnboardingCard, PrimaryButton, ProviderChoices, SampleRow, TextButton, TierLegend } from './onboarding-parts';

/** `/welcome`: the guided first run — connect a first address, see the inbox, then the offer of a second. */
export default function WelcomePage() {
  const [step, setStep] = useState(0);
  const navigate = useNavigate();
  const user = useSsoStore((s) => s.user);

  if (step === 1) {
    return (
      <OnboardingCard label="Connect your first email">
        <h1 className="m-0 text-2xl font-semibold">Connect your first email</h1>
        <ProviderChoices
          note="OAuth sign-in · no password stored"
          onChoose={(p) => {
            connectFromOnboarding(p);
            setStep(2);
          }}
        />
        <TextButton onClick={() => setStep(0)}>← Back</TextButton>
      </OnboardingCard>
    );
  }
  if (step === 2) {
    return (
      <OnboardingCard label="You're in">
        <h1 className="m-0 text-2xl font-semibold">You're in.</h1>
        <p className="mt-2 text-muted">Your inbox is already cleaner.</p>
        <ul className="mt-5 flex list-none flex-col gap-2 p-0">
          <SampleRow tier="blue" from="Dana Whitfield" subject="Contract draft for Thursday" />
          <SampleRow tier="gray" from="Newsletter" subject="This week's top deals" />
          <SampleRow tier="green" from="Marcus Chen" subject="Board minutes (private)" />
        </ul>
        <PrimaryButton onClick={() => setStep(3)}>Go to inbox</PrimaryButton>
      </OnboardingCard>
    );
  }
  if (step === 3) {
    return (
      <OnboardingCard label="Want to go further">
        <h1 className="m-0 text-2xl font-semibold">Want to go further?</h1>
        <div className="mt-5 rounded-xl border border-tier-blue p-4">
          <p className="m-0 font-medium">Secured</p>
          <p className="m-0 text-sm text-muted">2 addresses · free</p>
          <button type="button" className="mt-3" onClick={() => setStep(1)}>
            Add second address
          </button>
        </div>
        <div className="mt-3 rounded-xl border border-line p-4 opacity-50" aria-disabled="true">
          <p className="m-0 font-medium">Secured + Fault Tolerant</p>
          <p className="m-0 text-sm text-muted">3 addresses · unlocks with second address first</p>
        </div>
        <TextButton onClick={() => void navigate('/app')}>Skip for now — go to inbox</TextButton>
      </OnboardingCard>
    );
  }
  return (
    <OnboardingCard label="Welcome">
      <h1 className="m-0 text-2xl font-semibold">
        {user ? `Welcome, ${user.name || user.email}! Connect your first email to start using Dorv.` : 'A cleaner inbox in 30 seconds.'}
      </h1>
      <ol className="mt-5 flex list-decimal flex-col gap-1 pl-5 text-sm">
        <li>Connect your email</li>
        <li>See the difference</li>
        <li>That's it</li>
      </ol>
      <h2 className="mt-6 mb-2 text-sm font-semibold uppercase tracking-wide text-muted">What the colors mean</h2>
      <TierLegend
        rows={[
          ['gray', 'Gray', '— regular email (noise)'],
          ['blue', 'Blue', '— secured (2 addresses)'],
          ['green', 'Green', '— secured + fault tolerant (3 addresses)'],
        ]}
      />
      <PrimaryButton onClick={() => setStep(1)}>Get started</PrimaryButton>
    </OnboardingCard>
  );
}
