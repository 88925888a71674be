/** The display name of a sender: the part before "<address>", surrounding quotes removed; else the text itself. */
export function senderName(from: string): string {
  const at = from.indexOf('<');
  const name = (at >= 0 ? from.slice(0, at) : from).trim().replace(/^["']+|["']+$/g, '').trim();
  if (name !== '') return name;
  const address = /<([^>]*)>/.exec(from)?.[1]?.trim();
  return address || from.trim();
}

/** The address of a sender: the text inside angle brackets, else the whole text when it looks like one. */
export function senderAddress(from: string): string {
  const inside = /<([^>]*)>/.exec(from)?.[1]?.trim();
  if (inside) return inside;
  return from.includes('@') ? from.trim() : '';
}

/** Initials for an avatar: the first letters of the first two words of the sender's name, upper-cased. */
export function senderInitials(from: string): string {
  const words = senderName(from).split(/\s+/).filter(Boolean);
  const letters = words.slice(0, 2).map((w) => w[0] ?? '');
  return letters.join('').toUpperCase() || '?';
}

/** A From line out of a display name and an address: "Name <address>", or whichever of the two there is. */
export function fromLine(name: string, address: string): string {
  // Angle brackets or quotes in a name would change which part a reader takes for the address.
  const clean = name.replace(/[<>"]/g, '').trim();
  const bare = address.trim();
  if (bare === '') return clean;
  return clean === '' || clean.toLowerCase() === bare.toLowerCase() ? bare : `${clean} <${bare}>`;
}
