import type { ReactNode } from 'react';

function Part({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section aria-label={title} className="flex flex-col gap-2">
      <h2 className="m-0 text-xl font-semibold">{title}</h2>
      {children}
    </section>
  );
}

/**
 * "How it works": what the program really does. Where a promise would go beyond it (signatures, timings, a
 * corporate server), the text says what is true instead.
 */
export function HowItWorks() {
  return (
    <article className="mx-auto flex max-w-3xl flex-col gap-6 p-6">
      <h1 className="m-0 text-3xl font-semibold">How it works</h1>
      <p className="m-0">
        Dorv makes it impossible for any single email provider to read your messages — without requiring you to manage keys, certificates, or passwords.
      </p>
      <Part title="Split-channel privacy">
        <p className="m-0">
          A private message is split on your device into fragments that are each meaningless alone. Each fragment travels through a different provider, and the
          recipient&apos;s Dorv puts the message back together. The split is an XOR-based information-dispersal step.
        </p>
      </Part>
      <Part title="No keys. No passwords. No setup.">
        <p className="m-0">
          Unlike PGP and S/MIME there are no keys to create, no certificates and no pass phrases. Privacy comes from how the message is split and delivered, so
          there is nothing to lose, back up or exchange.
        </p>
      </Part>
      <Part title="Security levels at a glance">
        <p className="m-0">Every message carries a coloured border. Two addresses give privacy; three add fault tolerance.</p>
        <ul className="m-0 flex flex-col gap-1">
          <li>
            <strong>Blue</strong> — Two email addresses connected. Your message is split into 2 fragments, both needed to read it. No single provider can access the
            content.
          </li>
          <li>
            <strong>Green</strong> — Three or more email addresses connected. Your message is split into 3 fragments, any 2 can reconstruct it. Even if one provider
            goes down, your message still gets through.
          </li>
          <li>
            <strong>No border</strong> — Standard email sent to contacts who are not on Dorv. Standard email delivery with no split-channel privacy.
          </li>
        </ul>
      </Part>
      <Part title="Everything stays on your device">
        <p className="m-0">
          Splitting, reassembly and the integrity checks run in the app on your computer, with the Web Cryptography API. Message content is never sent to
          Dorv&apos;s server. The AI features run on a local model.
        </p>
      </Part>
      <Part title="Tamper protection">
        <p className="m-0">
          Every private message carries a keyed integrity tag (HMAC-SHA-256) that is checked when its fragments are put back together. A message whose fragments
          were modified fails the check: it is not shown, and the failure is recorded in your security log. A message whose fragments did not come from the
          sender&apos;s known addresses is shown as unverified, without a security level, and recorded there too.
        </p>
      </Part>
      <Part title="Zero spam by design">
        <p className="m-0">
          A private message needs both sides on Dorv, and fragments sent from addresses that are not the sender&apos;s show up as unverified, so a private
          sender cannot simply be forged. Regular email is shown as your provider delivers it.
        </p>
      </Part>
      <Part title="Enterprise compliance">
        <p className="m-0">Corporate compliance servers (retention copies, data loss prevention, eDiscovery) are not available in this version of Dorv.</p>
      </Part>
    </article>
  );
}
