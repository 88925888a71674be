import { fieldAddresses, routeTier, type RouteWorld } from './recipients';

/** One call of the send pipeline: a recipient list text, and for the regular send its copies. */
export type PlannedSend = { to: string; cc: string[]; bcc: string[] };

export type Recipients = { to: readonly string[]; cc: string; bcc: string };

const unique = (addresses: readonly string[]): string[] => {
  const seen = new Set<string>();
  return addresses.filter((a) => {
    const key = a.toLowerCase();
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
};

/**
 * Splits one message into pipeline sends: every recipient with a secured or invitation road (in To, CC or BCC)
 * gets a send of their own; all regular recipients share one regular mail that keeps To, CC and BCC apart. With
 * no regular To, the regular CC become its To; blind copies alone each go in a mail of their own so they stay blind.
 */
export function planSends(recipients: Recipients, world: RouteWorld): PlannedSend[] {
  const to = unique(recipients.to.map((a) => a.trim()).filter((a) => a !== ''));
  const seen = new Set(to.map((a) => a.toLowerCase()));
  const cc = unique(fieldAddresses(recipients.cc)).filter((a) => !seen.has(a.toLowerCase()));
  cc.forEach((a) => seen.add(a.toLowerCase()));
  const bcc = unique(fieldAddresses(recipients.bcc)).filter((a) => !seen.has(a.toLowerCase()));

  const sends: PlannedSend[] = [];
  const regular = (list: string[]) =>
    list.filter((address) => {
      if (routeTier(address, world) === 'standard') return true;
      sends.push({ to: address, cc: [], bcc: [] });
      return false;
    });
  const regularTo = regular(to);
  const regularCc = regular(cc);
  const regularBcc = regular(bcc);
  if (regularTo.length > 0) sends.push({ to: regularTo.join(', '), cc: regularCc, bcc: regularBcc });
  else if (regularCc.length > 0) sends.push({ to: regularCc.join(', '), cc: [], bcc: regularBcc });
  else for (const address of regularBcc) sends.push({ to: address, cc: [], bcc: [] });
  return sends;
}
