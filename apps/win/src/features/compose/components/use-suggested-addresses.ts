import type { SuggestedAddress } from '../model/suggestions';

const NONE: readonly SuggestedAddress[] = [];

/** The suggested addresses counted from regular mail; none until that count exists in the page. */
export const useSuggestedAddresses = (): readonly SuggestedAddress[] => NONE;
