/**
 * Line-oriented reading of a streamed body (server-sent events, newline-delimited JSON).
 *
 * Chunks may end anywhere: inside a line and inside a UTF-8 sequence. The decoder keeps a split sequence for
 * the next chunk, and the text after the last "\n" waits for the rest of its line. At the end of the body the
 * last piece is a line too (a final JSON object without a line break is still complete).
 */

/** A line longer than this is dropped whole: no single event of a model server comes near it. */
export const MAX_LINE_CHARS = 1_048_576;

export class LineSplitter {
  private readonly decoder = new TextDecoder('utf-8');
  private buffer = '';
  private overlong = false;

  /** Feeds one chunk; returns the lines it completed, without their "\n". */
  push(chunk: Uint8Array): string[] {
    return this.split(this.decoder.decode(chunk, { stream: true }));
  }

  /** Ends the body; returns the last line when the body did not end with a line break. */
  end(): string[] {
    const lines = this.split(this.decoder.decode());
    const tail = this.buffer;
    this.buffer = '';
    if (this.overlong || tail === '') return lines;
    return [...lines, tail];
  }

  private split(text: string): string[] {
    const pieces = (this.buffer + text).split('\n');
    this.buffer = pieces.pop() ?? '';
    const lines: string[] = [];
    for (const piece of pieces) {
      if (this.overlong) this.overlong = false; // the rest of an overlong line ends here
      else lines.push(piece);
    }
    if (this.buffer.length > MAX_LINE_CHARS) {
      this.buffer = '';
      this.overlong = true;
    }
    return lines;
  }
}

/** Reads a body to its end, handing each line to `onLine`; a stream error rejects. */
export async function readLines(body: ReadableStream<Uint8Array>, onLine: (line: string) => void): Promise<void> {
  const reader = body.getReader();
  const splitter = new LineSplitter();
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      splitter.push(value).forEach(onLine);
    }
    splitter.end().forEach(onLine);
  } finally {
    reader.releaseLock();
  }
}

/**
 * The JSON payload of one server-sent event line: only lines that begin "data: " count, "[DONE]" ends nothing
 * but carries nothing, and a payload that does not parse is skipped (undefined).
 */
export function parseSseData(line: string): unknown {
  const trimmed = line.endsWith('\r') ? line.slice(0, -1) : line;
  if (!trimmed.startsWith('data: ')) return undefined;
  const payload = trimmed.slice(6);
  if (payload === '[DONE]') return undefined;
  try {
    return JSON.parse(payload) as unknown;
  } catch {
    return undefined;
  }
}

/** One newline-delimited JSON line: trimmed; empty lines and lines that do not parse are skipped (undefined). */
export function parseJsonLine(line: string): unknown {
  const trimmed = line.trim();
  if (trimmed === '') return undefined;
  try {
    return JSON.parse(trimmed) as unknown;
  } catch {
    return undefined;
  }
}
