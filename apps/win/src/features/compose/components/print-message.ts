import { printableDocument, type PrintableMessage } from '../model/print';

/**
 * Prints the message alone, not the whole window: a hidden frame without scripts holds the document, and it is
 * removed again once the print dialog has returned.
 */
export function printMessage(message: PrintableMessage): void {
  const frame = document.createElement('iframe');
  frame.setAttribute('sandbox', 'allow-same-origin allow-modals');
  frame.setAttribute('aria-hidden', 'true');
  frame.style.cssText = 'position:fixed;width:0;height:0;border:0;left:-10000px';
  frame.srcdoc = printableDocument(message);
  frame.addEventListener('load', () => {
    try {
      frame.contentWindow?.focus();
      frame.contentWindow?.print();
    } finally {
      setTimeout(() => frame.remove(), 1_000);
    }
  });
  document.body.appendChild(frame);
}
