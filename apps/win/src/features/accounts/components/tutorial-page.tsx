import { useState } from 'react';
import { useNavigate } from 'react-router';
import { OnboardingCard, PrimaryButton, SampleRow, TextButton, TierLegend } from './onboarding-parts';

const STEPS: Array<[string, string]> = [
  ['Your first secure message.', "Here's what makes it different."],
  ['See that colored line?', 'It tells you how protected this message is.'],
  ['Two colors. Two levels.', 'Simple system, nothing to memorize.'],
  ['No line? Standard email.', 'Still works perfectly. Just not split.'],
  ["You're all set.", 'Security you can see at a glance.'],
];

/** `/tutorial/security`: five short screens on the tier lines. */
export default function SecurityTutorialPage() {
  const [step, setStep] = useState(0);
  const navigate = useNavigate();
  const [title, text] = STEPS[step] ?? STEPS[0]!;
  const last = step === STEPS.length - 1;
  return (
    <OnboardingCard label="Security tutorial">
      <div className="mb-5 flex gap-1.5" aria-label={`Step ${step + 1} of ${STEPS.length}`}>
        {STEPS.map((_, i) => (
          <span key={i} aria-hidden="true" className={`size-2 rounded-full ${i === step ? 'bg-accent' : 'bg-line'}`} />
        ))}
      </div>
      <h1 className="m-0 text-2xl font-semibold">{title}</h1>
      <p className="mt-2 text-muted">{text}</p>
      <ul className="mt-5 flex list-none flex-col gap-2 p-0">
        {step === 3 ? (
          <SampleRow tier="gray" from="Newsletter" subject="This week's top deals" />
        ) : (
          <>
            <SampleRow tier="blue" from="Dana Whitfield" subject="Contract draft for Thursday" />
            {step >= 2 && <SampleRow tier="green" from="Marcus Chen" subject="Board minutes (private)" />}
          </>
        )}
      </ul>
      {last && (
        <div className="mt-5">
          <TierLegend
            rows={[
              ['blue', 'Blue line = 2 addresses,', 'secured'],
              ['green', 'Green line = 3 addresses,', 'secured + fault tolerant'],
              ['gray', 'No line =', 'standard email'],
            ]}
          />
        </div>
      )}
      {last ? (
        <PrimaryButton onClick={() => void navigate('/app')}>Go to inbox</PrimaryButton>
      ) : (
        <PrimaryButton onClick={() => setStep(step + 1)}>Next →</PrimaryButton>
      )}
      {step > 0 && <TextButton onClick={() => setStep(step - 1)}>← Back</TextButton>}
    </OnboardingCard>
  );
}
