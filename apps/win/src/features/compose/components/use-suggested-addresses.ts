import { useSuggestionsStore } from '../../contacts';
import type { SuggestedAddress } from '../model/suggestions';

/** The suggested addresses counted from regular mail (the contacts' suggestions store). */
export const useSuggestedAddresses = (): readonly SuggestedAddress[] => useSuggestionsStore((s) => s.suggestions);
