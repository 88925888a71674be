import { describe, expect, it } from 'vitest';
import type { SecureMessage } from '../secure-message';
import {
  combineBlocks,
  combineShares,
  padBlocks,
  sharePrime,
  splitBlocks,
  splitSecureMessage,
  unpadBlocks,
  type Share,
} from '../threshold';

function message(body = 'The quick brown fox'): SecureMessage {
  return {
    uuid: '',
    sender: { name: 'Anna', channels: [{ provider: 'gmail', email: 'anna@example.com' }], securityTier: null, isEnterprise: false },
    recipients: [],
    subject: 'Hello',
    body,
    contentType: 'text/plain',
    attachments: [],
    timestamp: 1_700_000_000_000,
    messageType: 'secure',
  };
}

function kSubsets(n: number, k: number): number[][] {
  if (k === 0) return [[]];
  const out: number[][] = [];
  for (let first = 0; first <= n - k; first++) {
    for (const rest of kSubsets(n - first - 1, k - 1)) out.push([first, ...rest.map((r) => r + first + 1)]);
  }
  return out;
}

describe('share prime and padding', () => {
  it.each([[2, 3], [3, 3], [4, 5], [5, 5], [6, 7], [7, 7], [8, 11], [11, 11], [12, 13], [13, 13], [14, 17]])(
    'n=%i uses p=%i',
    (n, p) => expect(sharePrime(n)).toBe(p),
  );

  it.each([
    [[], 2, [2, 2]],
    [[0x41], 2, [0x41, 1]],
    [[1, 2, 3, 4, 5], 2, [1, 2, 3, 4, 5, 1]],
    [[1, 2, 3, 4, 5, 6], 2, [1, 2, 3, 4, 5, 6, 2, 2]],
    [[1, 2, 3], 4, [1, 2, 3, 1]],
    [[1, 2, 3, 4], 4, [1, 2, 3, 4, 4, 4, 4, 4]],
  ])('pads %j with b=%i', (input, b, padded) => {
    const out = padBlocks(Uint8Array.from(input), b);
    expect(Array.from(out)).toEqual(padded);
    expect(unpadBlocks(out, b)).toEqual({ ok: true, value: Uint8Array.from(input) });
  });

  it.each([
    [[], 2, 'Input is empty'],
    [[1, 2, 1], 2, 'Input length is not a multiple of block size'],
    [[1, 0], 2, 'Invalid padding value: 0'],
    [[1, 3], 2, 'Invalid padding value: 3'],
    [[1, 2, 3, 3, 2, 3], 6, 'Inconsistent padding bytes'],
  ])('refuses padding %j with b=%i', (input, b, text) => {
    expect(unpadBlocks(Uint8Array.from(input), b)).toEqual({ ok: false, error: { code: 'INVALID_PADDING', message: text } });
  });
});

describe('threshold split', () => {
  it('follows the worked 2-of-3 example byte by byte', () => {
    const R0 = Uint8Array.of(0x11, 0x22);
    const R1 = Uint8Array.of(0x41, 0x01);
    const [s0, s1, s2] = splitBlocks(R1, 3, 2, [R0]);
    expect(Array.from(s0!)).toEqual([0x11 ^ 0x41, 0x22 ^ 0x01]);
    expect(Array.from(s1!)).toEqual([0x11 ^ 0x01, 0x22]);
    expect(Array.from(s2!)).toEqual([0x11, 0x22 ^ 0x41]);
    // Secret piece 0 = s0[0]^s0[1]^s1[0]^s1[1], piece 1 = s0[1]^s1[1].
    expect(Array.from(combineBlocks([s0!, s1!], [0, 1], 3, 2))).toEqual([s0![0]! ^ s0![1]! ^ s1![0]! ^ s1![1]!, s0![1]! ^ s1![1]!]);
    expect(Array.from(combineBlocks([s1!, s2!], [1, 2], 3, 2))).toEqual([0x41, 0x01]);
  });

  it('share 0 is the XOR of all rows', () => {
    const rows = [Uint8Array.of(1, 2, 3, 4), Uint8Array.of(16, 32, 64, 128)];
    const secret = Uint8Array.of(5, 6, 7, 8);
    expect(Array.from(splitBlocks(secret, 5, 3, rows)[0]!)).toEqual([1 ^ 16 ^ 5, 2 ^ 32 ^ 6, 3 ^ 64 ^ 7, 4 ^ 128 ^ 8]);
  });

  it('refuses a secret that is not whole blocks and a wrong share count', () => {
    expect(() => splitBlocks(Uint8Array.of(1, 2, 3), 3, 2)).toThrow('Message length 3 is not a multiple of block size 2');
    expect(() => combineBlocks([Uint8Array.of(1, 2)], [0], 3, 2)).toThrow('Expected 2 shares, got 1');
  });

  it('rebuilds from every k-subset in both orders for 2 <= k <= n <= 8', () => {
    for (let n = 2; n <= 8; n++) {
      const b = sharePrime(n) - 1;
      const secret = Uint8Array.from({ length: b * 3 }, (_, i) => (i * 31 + n) & 255);
      for (let k = 2; k <= n; k++) {
        const shares = splitBlocks(secret, n, k);
        for (const subset of kSubsets(n, k)) {
          for (const order of [subset, [...subset].reverse()]) {
            const rebuilt = combineBlocks(order.map((i) => shares[i]!), order, n, k);
            expect(rebuilt, `n=${n} k=${k} ${order}`).toEqual(secret);
          }
        }
      }
    }
  });
});

describe('secure message shares', () => {
  it('splits into records carrying the same UUID, key and tag, and combines any k back', async () => {
    const shares = await splitSecureMessage(message(), 3, 2);
    expect(shares.map((s) => s.index)).toEqual([0, 1, 2]);
    expect(new Set(shares.map((s) => s.uuid)).size).toBe(1);
    expect(shares.every((s) => s.hmacKey.length === 32 && s.hmacSignature.length === 32)).toBe(true);
    for (const pick of [[0, 1], [1, 0], [2, 1], [0, 2]]) {
      const result = await combineShares(pick.map((i) => shares[i]!));
      expect(result.ok && result.value.body).toBe('The quick brown fox');
      expect(result.ok && result.value.uuid).toBe(shares[0]!.uuid);
    }
  });

  const flip = (s: Share, at = 0): Share => {
    const data = s.data.slice();
    data[at]! ^= 1;
    return { ...s, data };
  };

  it.each<[string, (s: Share[]) => Share[], string, string]>([
    ['no shares', () => [], 'INSUFFICIENT_SHARES', 'No shares provided'],
    ['too few', (s) => [s[0]!], 'INSUFFICIENT_SHARES', 'Need 2 shares, got 1'],
    ['a foreign UUID', (s) => [s[0]!, { ...s[1]!, uuid: 'x' }], 'INVALID_SHARES', 'Shares have different UUIDs'],
    ['another n', (s) => [s[0]!, { ...s[1]!, totalShares: 4 }], 'INVALID_SHARES', 'Shares have inconsistent n/k values'],
    ['an index out of range', (s) => [s[0]!, { ...s[1]!, index: 3 }], 'INVALID_INDEX', 'Share index 3 out of range [0, 3)'],
    ['a duplicate index', (s) => [s[0]!, s[2]!, s[0]!], 'INVALID_INDEX', 'Duplicate share index 0'],
    ['a flipped bit in a used share', (s) => [s[0]!, flip(s[1]!, 5)], 'HMAC_FAILURE', 'HMAC verification failed — data may be corrupted or tampered'],
    ['a wrong tag', (s) => [{ ...s[0]!, hmacSignature: s[0]!.hmacSignature.slice(0, 31) }, s[1]!], 'HMAC_FAILURE', 'HMAC verification failed — data may be corrupted or tampered'],
    ['a wrong index', (s) => [s[0]!, { ...s[1]!, index: 2 }], 'HMAC_FAILURE', 'HMAC verification failed — data may be corrupted or tampered'],
    ['a changed UUID header', (s) => s.slice(0, 2).map((x) => ({ ...x, uuid: '00000000-0000-4000-8000-000000000000' })), 'UUID_MISMATCH', 'TLV UUID does not match envelope UUID'],
    ['a crafted huge share count', (s) => s.map((x) => ({ ...x, totalShares: 200, threshold: 150 })), 'INVALID_SHARES', 'Share count 200 or threshold 150 out of range'],
    ['a threshold of one', (s) => s.map((x) => ({ ...x, threshold: 1 })), 'INVALID_SHARES', 'Share count 3 or threshold 1 out of range'],
    ['a cut share', (s) => [s[0]!, { ...s[1]!, data: s[1]!.data.slice(0, 3) }], 'INVALID_SHARES', 'Share length 3 not a multiple of block size 2'],
    ['shares of different lengths', (s) => [s[0]!, { ...s[1]!, data: s[1]!.data.slice(0, 2) }], 'INVALID_SHARES', 'Shares have different lengths'],
  ])('refuses %s', async (_name, pick, code, text) => {
    const shares = await splitSecureMessage(message(), 3, 2);
    expect(await combineShares(pick(shares))).toEqual({ ok: false, error: { code, message: text } });
  });

  it('does not notice damage in a share beyond the first k', async () => {
    const shares = await splitSecureMessage(message(), 3, 2);
    const result = await combineShares([shares[0]!, shares[1]!, flip(shares[2]!)]);
    expect(result.ok).toBe(true);
  });
});
