/**
 * The page names a regular mail "reg-{provider}-{provider id}"; the native store keeps the provider's own
 * id. Rows and events from the native side are mapped to the page's form so one mail never shows twice.
 */
export const regularEntryId = (provider: string, providerId: string): string => `reg-${provider}-${providerId}`;

/** The provider's own id of a page id, or the id itself when it is not in the page's regular form. */
export function providerIdOf(entryId: string): string {
  const m = /^reg-(gmail|outlook|yahoo)-(.+)$/.exec(entryId);
  return m ? m[2]! : entryId;
}
