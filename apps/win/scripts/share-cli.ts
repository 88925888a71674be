/**
 * The page's split-channel code on the command line, for byte-for-byte comparison with the native side.
 * Reads ONE JSON request on stdin, writes ONE JSON answer on stdout; byte strings are arrays of 0..255.
 *
 *   {"op":"pad","plaintext":B,"n":N}                          -> {"padded":B}
 *   {"op":"split","plaintext":B,"n":N,"k":K,"rows":[B]?,"hmacKey":B?}
 *                                                             -> {"shares":[B],"hmac_key":B,"hmac_signature":B,"padded":B}
 *       (`rows`, k-1 byte strings as long as the padded message, and `hmacKey` make the split deterministic)
 *   {"op":"reconstruct","shares":[B],"indices":[I],"n":N,"k":K,"hmacKey":B,"hmacSignature":B}
 *                                                             -> {"plaintext":B}
 *   {"op":"hmac","key":B,"data":B}                            -> {"tag":B}
 *   {"op":"tlv_encode","fields":[{"field_type":T,"value":B}]} -> {"data":B}
 *   {"op":"tlv_decode","data":B}                              -> {"fields":[{"field_type":T,"value":B}]}
 * Any failure answers {"error":"<text>"}. The exit status is 0 whenever an answer was written.
 * Run it through scripts/share-cli.mjs, which builds this file on first use.
 */
import { decodeTlv, encodeTlv } from '../src/lib/split-channel/secure-message';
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
  if (n < 2) return { error: 'n must be >= 2' };
  if (!validShareParams(n, k)) return { error: `k must be in [2, n], got k=${k}, n=${n}` };
  const padded = padBlocks(plaintext, blockSize(n));
  const rows = input.rows === undefined ? undefined : list(input.rows, 'rows').map((r, i) => bytes(r, `rows[${i}]`));
  const givenKey = input.hmacKey === undefined ? undefined : bytes(input.hmacKey, 'hmacKey');
  const { key, tag } = givenKey ? { key: givenKey, tag: await hmacSha256(givenKey, padded) } : await signTag(padded);
  const shares = splitBlocks(padded, n, k, rows);
  return { shares: shares.map((s) => Array.from(s)), hmac_key: Array.from(key), hmac_signature: Array.from(tag), padded: Array.from(padded) };
}

async function reconstruct(input: Json): Promise<Json> {
  const shares = list(input.shares, 'shares').map((s, i) => bytes(s, `shares[${i}]`));
  const indices = list(input.indices, 'indices').map((x, i) => int(x, `indices[${i}]`));
  const n = int(input.n, 'n');
  const k = int(input.k, 'k');
  if (shares.length !== k || indices.length !== k) {
    return { error: `Expected ${k} shares/indices, got ${shares.length}/${indices.length}` };
  }
  if (k === 0) return { error: 'No shares provided' };
  if (!validShareParams(n, k)) return { error: `k must be in [2, n], got k=${k}, n=${n}` };
  const b = blockSize(n);
  const length = shares[0]!.length;
  if (length % b !== 0) return { error: `Share length ${length} not a multiple of block size ${b}` };
  if (shares.some((s) => s.length !== length)) return { error: 'Shares have different lengths' };
  const combined = combineBlocks(shares, indices, n, k);
  if (!(await verifyTag(bytes(input.hmacKey, 'hmacKey'), combined, bytes(input.hmacSignature, 'hmacSignature')))) {
    return { error: 'HMAC verification failed — data may be corrupted or tampered' };
  }
  const unpadded = unpadBlocks(combined, b);
  return unpadded.ok ? { plaintext: Array.from(unpadded.value) } : { error: unpadded.error.message };
}

function pad(input: Json): Json {
  const n = int(input.n, 'n');
  return { padded: Array.from(padBlocks(bytes(input.plaintext, 'plaintext'), blockSize(n))) };
}

async function hmac(input: Json): Promise<Json> {
  return { tag: Array.from(await hmacSha256(bytes(input.key, 'key'), bytes(input.data, 'data'))) };
}

function tlvEncode(input: Json): Json {
  const fields = list(input.fields, 'fields').map((f, i) => {
    const field = (typeof f === 'object' && f !== null ? f : {}) as Json;
    const type = int(field.field_type, `fields[${i}].field_type`);
    if (type > 255) throw new TypeError(`fields[${i}].field_type must be a byte`);
    return { type, value: bytes(field.value, `fields[${i}].value`) };
  });
  return { data: Array.from(encodeTlv(fields)) };
}

function tlvDecode(input: Json): Json {
  const decoded = decodeTlv(bytes(input.data, 'data'));
  if (!decoded.ok) return { error: decoded.error.message };
  return { fields: decoded.value.map((f) => ({ field_type: f.type, value: Array.from(f.value) })) };
}

const OPS: Record<string, (input: Json) => Json | Promise<Json>> = {
  pad,
  split,
  reconstruct,
  hmac,
  tlv_encode: tlvEncode,
  tlv_decode: tlvDecode,
};

async function main(): Promise<number> {
  const chunks: Buffer[] = [];
  for await (const chunk of process.stdin) chunks.push(chunk as Buffer);
  try {
    const input = JSON.parse(Buffer.concat(chunks).toString('utf8')) as Json;
    const op = typeof input.op === 'string' ? OPS[input.op] : undefined;
    if (!op) throw new TypeError(`op must be one of ${Object.keys(OPS).join(', ')}`);
    process.stdout.write(`${JSON.stringify(await op(input))}\n`);
  } catch (e) {
    process.stdout.write(`${JSON.stringify({ error: e instanceof Error ? e.message : String(e) })}\n`);
  }
  return 0;
}

process.exitCode = await main();
