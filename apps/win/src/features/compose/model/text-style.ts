import { Extension, Mark, mergeAttributes } from '@tiptap/core';

/** The text colours the toolbar offers. */
export const PALETTE: ReadonlyArray<[string, string]> = [
  ['Black', '#000000'],
  ['Red', '#EF4444'],
  ['Orange', '#F97316'],
  ['Yellow', '#EAB308'],
  ['Green', '#22C55E'],
  ['Blue', '#3B82F6'],
  ['Purple', '#8B5CF6'],
  ['Gray', '#6B7280'],
];

/** The font choices; "Sans Serif" is the editor's own font, so it sets nothing. */
export const FONTS: ReadonlyArray<[string, string | null]> = [
  ['Sans Serif', null],
  ['Serif', 'serif'],
  ['Monospace', 'monospace'],
];

export const ALIGNMENTS = ['left', 'center', 'right'] as const;
export type Alignment = (typeof ALIGNMENTS)[number];

const COLOUR = /^#[0-9a-f]{6}$/i;
const FAMILIES = new Set(FONTS.map(([, css]) => css).filter((css): css is string => css !== null));

/** A colour as `#RRGGBB`, from the hex or `rgb(r, g, b)` form a style attribute may hold; anything else is dropped. */
export function readColour(value: string | null | undefined): string | null {
  const text = (value ?? '').trim();
  if (COLOUR.test(text)) return text.toUpperCase();
  const rgb = /^rgb\(\s*(\d{1,3})\s*,\s*(\d{1,3})\s*,\s*(\d{1,3})\s*\)$/i.exec(text);
  if (!rgb) return null;
  const parts = rgb.slice(1).map(Number);
  if (parts.some((n) => n > 255)) return null;
  return `#${parts.map((n) => n.toString(16).padStart(2, '0')).join('')}`.toUpperCase();
}

export const readFamily = (value: string | null | undefined): string | null => {
  const text = (value ?? '').trim().replace(/^["']|["']$/g, '').toLowerCase();
  return FAMILIES.has(text) ? text : null;
};

export const readAlignment = (value: string | null | undefined): Alignment | null => (ALIGNMENTS as readonly string[]).includes(value ?? '') ? (value as Alignment) : null;

/**
 * Colour and font of a stretch of text, written as a span's style. Only the palette's kind of value (a hex
 * colour) and the offered font families are read back from pasted or loaded HTML; any other style is dropped.
 */
export const TextStyle = Mark.create({
  name: 'textStyle',
  addAttributes() {
    return {
      color: {
        default: null,
        parseHTML: (el: HTMLElement) => readColour(el.style.color),
        renderHTML: (attrs: Record<string, unknown>) => {
          const colour = readColour(attrs.color as string | null);
          return colour ? { style: `color: ${colour}` } : {};
        },
      },
      fontFamily: {
        default: null,
        parseHTML: (el: HTMLElement) => readFamily(el.style.fontFamily),
        renderHTML: (attrs: Record<string, unknown>) => {
          const family = readFamily(attrs.fontFamily as string | null);
          return family ? { style: `font-family: ${family}` } : {};
        },
      },
    };
  },
  parseHTML() {
    return [{ tag: 'span', getAttrs: (el) => (readColour((el as HTMLElement).style.color) || readFamily((el as HTMLElement).style.fontFamily) ? {} : false) }];
  },
  renderHTML({ HTMLAttributes }) {
    return ['span', mergeAttributes(HTMLAttributes), 0];
  },
});

/** Left, centre or right alignment of paragraphs and headings, as their `text-align` style. */
export const TextAlign = Extension.create({
  name: 'textAlign',
  addGlobalAttributes() {
    return [
      {
        types: ['paragraph', 'heading'],
        attributes: {
          textAlign: {
            default: null,
            parseHTML: (el: HTMLElement) => readAlignment(el.style.textAlign),
            renderHTML: (attrs: Record<string, unknown>) => {
              const align = readAlignment(attrs.textAlign as string | null);
              return align && align !== 'left' ? { style: `text-align: ${align}` } : {};
            },
          },
        },
      },
    ];
  },
});
