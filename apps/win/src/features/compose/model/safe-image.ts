import Image from '@tiptap/extension-image';
import { isSafeImageSource } from './rich-text';

const safeSrc = (src: unknown): string | null => (typeof src === 'string' && isSafeImageSource(src) ? src.trim() : null);

/**
 * Inline pictures the page holds itself (pasted data, local blobs). A remote or script address never enters
 * and never leaves: pasted or loaded HTML drops such an image, a node made by a command or the markdown input
 * rule keeps no such address, and the HTML the editor writes carries none.
 */
export const SafeImage = Image.extend({
  addAttributes() {
    return {
      ...this.parent?.(),
      src: {
        default: null,
        parseHTML: (el: HTMLElement) => safeSrc(el.getAttribute('src')),
        renderHTML: (attrs: Record<string, unknown>) => {
          const src = safeSrc(attrs.src);
          return src === null ? {} : { src };
        },
      },
    };
  },
  parseHTML() {
    return [{ tag: 'img[src]', getAttrs: (el) => (safeSrc((el as HTMLElement).getAttribute('src')) === null ? false : null) }];
  },
  addInputRules() {
    return [];
  },
}).configure({ allowBase64: true });
