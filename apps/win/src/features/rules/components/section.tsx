/** The look of a text field in these sections. */
export const fieldClass = 'rounded-lg border border-line bg-transparent px-3 py-1.5 text-sm text-fg';
