#!/usr/bin/env node
// Page split and rebuild of 1 MiB with (n, k) = (3, 2) in Chromium, printed as ratios against peers measured
// in the same run (copying the same traffic, HMAC-SHA-256 of the plaintext), and side by side with the
// native program's numbers when its benchmark is built (BUILD, default build/).
//   node bench/page/split-bench.mjs            (after: npm --prefix apps/win ci)
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('../../', import.meta.url));
const app = join(root, 'apps/win');
const { chromium } = await import(join(app, 'node_modules/playwright-core/index.mjs'));
const SIZE = 1 << 20;
const N = 3;
const K = 2;

execFileSync(process.execPath, [join(app, 'node_modules/vite/bin/vite.js'), 'build', '--config', 'vite.bench.config.ts', '--logLevel', 'error'], { cwd: app, stdio: 'inherit' });
const bundle = readFileSync(join(app, 'build/bench/split-bench.js'));

// Served from 127.0.0.1 so the page is a secure context with Web Crypto.
const server = createServer((req, res) => {
  if (req.url === '/split-bench.js') {
    res.writeHead(200, { 'Content-Type': 'text/javascript' });
    res.end(bundle);
  } else {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<!doctype html><title>bench</title>');
  }
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const origin = `http://127.0.0.1:${server.address().port}`;

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
});
let page;
try {
  const tab = await browser.newPage();
  await tab.goto(origin);
  page = await tab.evaluate(async ([size, n, k]) => (await import('/split-bench.js')).runBench(size, n, k), [SIZE, N, K]);
} finally {
  await browser.close();
  server.close();
}

function nativeSeconds() {
  const bin = join(root, process.env.BUILD ?? 'build', 'bench/split_bench');
  if (!existsSync(bin)) return null;
  const out = execFileSync(bin, [`--benchmark_filter=BM_(Split|Rebuild)/${SIZE}/${N}/${K}$`, '--benchmark_format=json'], { maxBuffer: 1 << 24 });
  const seconds = {};
  for (const b of JSON.parse(out.toString()).benchmarks) {
    const unit = { ns: 1e-9, us: 1e-6, ms: 1e-3, s: 1 }[b.time_unit];
    seconds[b.name.startsWith('BM_Split') ? 'split' : 'rebuild'] = b.real_time * unit;
  }
  return seconds;
}

const native = nativeSeconds();
console.log(`page split-channel, ${SIZE} bytes, n=${N} k=${K} (Chromium; ratios are time ratios, lower is better)`);
for (const op of ['split', 'rebuild']) {
  const r = page[op];
  const side = native?.[op] ? `  x_native ${(r.seconds / native[op]).toFixed(2)}` : '  (native benchmark not built)';
  console.log(`${op.padEnd(8)} ${(SIZE / r.seconds / 1e6).toFixed(1).padStart(7)} MB/s  x_copy ${r.xCopy.toFixed(1)}  x_hmac ${r.xHmac.toFixed(2)}${side}`);
}
