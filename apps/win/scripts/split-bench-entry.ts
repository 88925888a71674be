/**
 * Split and rebuild of a message through the page's own code, timed inside the browser, with two peers
 * measured in the same run: copying the same traffic (Uint8Array.set) and HMAC-SHA-256 of the plaintext.
 */
import { blockSize, combineBlocks, hmacSha256, padBlocks, signTag, splitBlocks, unpadBlocks, verifyTag } from '../src/lib/split-channel/threshold';

async function secondsPerCall(f: () => unknown | Promise<unknown>): Promise<number> {
  await f(); // warm-up
  let reps = 0;
  const start = performance.now();
  let now = start;
  do {
    await f();
    reps++;
    now = performance.now();
  } while (now - start < 1_000 && reps < 10_000);
  return (now - start) / 1_000 / reps;
}

function copySeconds(traffic: number): Promise<number> {
  const src = new Uint8Array(traffic).fill(0x5a);
  const dst = new Uint8Array(traffic);
  return secondsPerCall(() => dst.set(src));
}

export async function runBench(size: number, n: number, k: number) {
  const plaintext = new Uint8Array(size).fill(0x41);
  const b = blockSize(n);
  const split = async () => {
    const padded = padBlocks(plaintext, b);
    const tag = await signTag(padded);
    return { shares: splitBlocks(padded, n, k), ...tag };
  };
  const made = await split();
  const indices = Array.from({ length: k }, (_, i) => n - k + i);
  const shares = indices.map((i) => made.shares[i]!);
  const rebuild = async () => {
    const combined = combineBlocks(shares, indices, n, k);
    if (!(await verifyTag(made.key, combined, made.tag))) throw new Error('tag mismatch');
    const out = unpadBlocks(combined, b);
    if (!out.ok || out.value.length !== size) throw new Error('rebuild failed');
    return out.value;
  };
  const key = new Uint8Array(32).fill(7);
  const hmac = await secondsPerCall(() => hmacSha256(key, plaintext));
  const splitS = await secondsPerCall(split);
  const rebuildS = await secondsPerCall(rebuild);
  return {
    split: { seconds: splitS, xCopy: splitS / (await copySeconds(size * n)), xHmac: splitS / hmac },
    rebuild: { seconds: rebuildS, xCopy: rebuildS / (await copySeconds(size * k)), xHmac: rebuildS / hmac },
  };
}
