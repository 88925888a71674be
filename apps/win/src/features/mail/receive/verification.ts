import type { SecureMessage } from '../../../lib/split-channel/secure-message';
import type { ShareHints } from '../../../lib/split-channel/share-mail';

export type Verification = { verified: boolean; fromAddresses: string[] };

/** "Ann <ann@x.io>" and "ann@x.io" both read as "ann@x.io". */
export function bareAddress(text: string): string {
  const inBrackets = /<([^>]*)>/.exec(text);
  return (inBrackets ? inBrackets[1]! : text).trim().toLowerCase();
}

/**
 * A rebuilt message is verified only when the provider's From address of every share used is the sender
 * address inside the message or one of the sender addresses hinted by the shares. Anyone can write a
 * share mail, so a message whose shares came from elsewhere must not be shown as coming from its author.
 */
export function verifySender(message: SecureMessage, hints: readonly ShareHints[], sharesUsed: number): Verification {
  const fromAddresses = [...new Set(hints.map((h) => bareAddress(h.providerFromAddress)).filter((a) => a !== ''))];
  const allowed = new Set<string>();
  const inside = message.sender.channels[0]?.email;
  if (inside) allowed.add(bareAddress(inside));
  for (const h of hints) for (const a of h.senderAddresses ?? []) allowed.add(bareAddress(a));
  const everyShareKnown = hints.length === sharesUsed && hints.every((h) => allowed.has(bareAddress(h.providerFromAddress)));
  return { verified: everyShareKnown && fromAddresses.length > 0, fromAddresses };
}

/**
 * Whether a rebuilt message is one the user sent herself: its shares are verified and every one of them left
 * from one of her own connected addresses. The share search reads whole mailboxes, so her own share mails in
 * Sent are rebuilt too; they are her sent copy, never mail received from herself.
 */
export function sentByUser(verification: Verification, ownAddresses: readonly string[]): boolean {
  if (!verification.verified) return false;
  const own = new Set(ownAddresses.map(bareAddress));
  return verification.fromAddresses.every((a) => own.has(a));
}
