/**
 * Split and rebuild through the page's own code, for byte-for-byte comparison with the native commands.
 * Reads one JSON object on stdin and writes one JSON object on stdout; byte strings are arrays of 0..255.
 *
 *   {"op":"split","plaintext":[..],"n":3,"k":2,"rows":[[..]]?,"hmacKey":[..]?}
 *     -> {"ok":true,"shares":[[..],..],"hmac_key":[..],"hmac_signature":[..],"padded":[..]}
 *     `rows` (k-1 byte strings as long as the padded message) and `hmacKey` make the split deterministic.
 *   {"op":"reconstruct","shares":[[..],..],"indices":[..],"n":3,"k":2,"hmacKey":[..],"hmacSignature":[..]}
 *     -> {"ok":true,"plaintext":[..]}
 * A refused operation answers {"ok":false,"error":"<text>"} with exit status 1; unreadable input exits 2.
 */
import { blockSize, combineBlocks, hmacSha256, padBlocks, signTag, splitBlocks, unpadBlocks, validShareParams, verifyTag } from '../src/lib/split-channel/threshold';

type Json = Record<string, unknown>;

function bytes(value: unknown, name: string): Uint8Array {
  if (!Array.isArray(value) || !value.every((b) => Number.isInteger(b) && b >= 0 && b <= 255)) {
    throw new TypeError(`${name} must be an array of bytes`);
  }
  return Uint8Array.from(value as number[]);
}

function int(value: unknown, name: string): number {
  if (!Number.isInteger(value) || (value as number) < 0) throw new TypeError(`${name} must be a non-negative integer`);
  return value as number;
}

const list = (value: unknown, name: string): unknown[] => {
  if (!Array.isArray(value)) throw new TypeError(`${name} must be an array`);
  return value;
};

async function split(input: Json): Promise<Json> {
  const plaintext = bytes(input.plaintext, 'plaintext');
  const n = int(input.n, 'n');
  const k = int(input.k, 'k');
  if (n < 2) return { ok: false, error: 'n must be >= 2' };
  if (!validShareParams(n, k)) return { ok: false, error: `k must be in [2, n], got k=${k}, n=${n}` };
  const padded = padBlocks(plaintext, blockSize(n));
  const rows = input.rows === undefined ? undefined : list(input.rows, 'rows').map((r, i) => bytes(r, `rows[${i}]`));
  const givenKey = input.hmacKey === undefined ? undefined : bytes(input.hmacKey, 'hmacKey');
  const { key, tag } = givenKey ? { key: givenKey, tag: await hmacSha256(givenKey, padded) } : await signTag(padded);
  const shares = splitBlocks(padded, n, k, rows);
  return { ok: true, shares: shares.map((s) => Array.from(s)), hmac_key: Array.from(key), hmac_signature: Array.from(tag), padded: Array.from(padded) };
}

async function reconstruct(input: Json): Promise<Json> {
  const shares = list(input.shares, 'shares').map((s, i) => bytes(s, `shares[${i}]`));
  const indices = list(input.indices, 'indices').map((x, i) => int(x, `indices[${i}]`));
  const n = int(input.n, 'n');
  const k = int(input.k, 'k');
  if (shares.length !== k || indices.length !== k) {
    return { ok: false, error: `Expected ${k} shares/indices, got ${shares.length}/${indices.length}` };
  }
  if (k === 0) return { ok: false, error: 'No shares provided' };
  if (!validShareParams(n, k)) return { ok: false, error: `k must be in [2, n], got k=${k}, n=${n}` };
  const b = blockSize(n);
  const length = shares[0]!.length;
  if (length % b !== 0) return { ok: false, error: `Share length ${length} not a multiple of block size ${b}` };
  if (shares.some((s) => s.length !== length)) return { ok: false, error: 'Shares have different lengths' };
  const combined = combineBlocks(shares, indices, n, k);
  if (!(await verifyTag(bytes(input.hmacKey, 'hmacKey'), combined, bytes(input.hmacSignature, 'hmacSignature')))) {
    return { ok: false, error: 'HMAC verification failed — data may be corrupted or tampered' };
  }
  const unpadded = unpadBlocks(combined, b);
  return unpadded.ok ? { ok: true, plaintext: Array.from(unpadded.value) } : { ok: false, error: unpadded.error.message };
}

async function main(): Promise<number> {
  const chunks: Buffer[] = [];
  for await (const chunk of process.stdin) chunks.push(chunk as Buffer);
  let input: Json;
  try {
    input = JSON.parse(Buffer.concat(chunks).toString('utf8')) as Json;
    const answer = input.op === 'split' ? await split(input) : input.op === 'reconstruct' ? await reconstruct(input) : null;
    if (!answer) throw new TypeError('op must be "split" or "reconstruct"');
    process.stdout.write(`${JSON.stringify(answer)}\n`);
    return answer.ok === true ? 0 : 1;
  } catch (e) {
    process.stdout.write(`${JSON.stringify({ ok: false, error: e instanceof Error ? e.message : String(e) })}\n`);
    return 2;
  }
}

process.exitCode = await main();
