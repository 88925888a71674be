/** Bytes of a file as the provider clients may hand them over: raw, a list of byte values, or base64 text. */
export type FileBytes = Uint8Array | number[] | string;

/** Decodes base64 (standard or URL-safe, padding optional); null when the text is not base64. */
function fromBase64(text: string): Uint8Array<ArrayBuffer> | null {
  const clean = text.replace(/\s+/g, '').replace(/-/g, '+').replace(/_/g, '/');
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(clean)) return null;
  try {
    const binary = atob(clean.padEnd(Math.ceil(clean.length / 4) * 4, '='));
    return Uint8Array.from(binary, (c) => c.charCodeAt(0));
  } catch {
    return null;
  }
}

export function toBytes(data: FileBytes): Uint8Array<ArrayBuffer> | null {
  if (data instanceof Uint8Array) return Uint8Array.from(data);
  if (Array.isArray(data)) return data.every((b) => Number.isInteger(b) && b >= 0 && b <= 255) ? Uint8Array.from(data) : null;
  return fromBase64(data);
}

/**
 * Hands a file to the browser's download: in the desktop window the shell asks where to save it (with the
 * name cleaned there again); in a browser it goes to the downloads folder.
 */
export function saveFile(name: string, type: string, content: BlobPart): void {
  const url = URL.createObjectURL(new Blob([content], { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.rel = 'noopener';
  link.style.display = 'none';
  document.body.append(link);
  link.click();
  link.remove();
  // The download has taken its copy once the click is handled; a minute is ample on a slow machine.
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}
