/** Microsoft category colour names as the page draws them; any other value is grey. */
const CATEGORY_COLOURS: Record<string, string> = {
  none: '#6B7280',
  preset0: '#DC2626', preset1: '#F97316', preset2: '#92400E', preset3: '#EAB308', preset4: '#16A34A',
  preset5: '#0D9488', preset6: '#2563EB', preset7: '#3B82F6', preset8: '#7C3AED', preset9: '#BE185D',
  preset10: '#DC2626', preset11: '#6B7280', preset12: '#9CA3AF', preset13: '#374151', preset14: '#000000',
  preset15: '#991B1B', preset16: '#C2410C', preset17: '#713F12', preset18: '#A16207', preset19: '#166534',
  preset20: '#115E59', preset21: '#1E3A5F', preset22: '#1E40AF', preset23: '#6B21A8', preset24: '#9D174D',
};

export const DEFAULT_LABEL_GREY = '#6B7280';

export const categoryColour = (color: unknown): string =>
  (typeof color === 'string' && Object.hasOwn(CATEGORY_COLOURS, color) ? CATEGORY_COLOURS[color] : undefined) ?? DEFAULT_LABEL_GREY;

/** A Gmail label's colour: the background of its `color`, when it is a CSS hex colour. */
export function gmailLabelColour(color: unknown): string {
  const bg = typeof color === 'object' && color !== null ? (color as { backgroundColor?: unknown }).backgroundColor : undefined;
  return typeof bg === 'string' && /^#[0-9a-fA-F]{3,8}$/.test(bg) ? bg : DEFAULT_LABEL_GREY;
}
