#!/usr/bin/env node
// Inbox views in Chromium, each beside an empty-page baseline measured in the same run:
//   - 50,000 messages arrive in the inbox store: time until 50 rows are on screen (goal 100 ms);
//   - scrolling through 10,000 rows: the longest frame and the 95th percentile (goal: every frame under 16 ms);
//   - opening a message with a 200 KB HTML body: time to its painted frame (goal 150 ms).
//   node bench/page/inbox-bench.mjs            (after: npm --prefix apps/win ci)
//   node bench/page/inbox-bench.mjs --profile DIR
//     also keeps, per measurement, a Chromium performance trace (DIR/<name>.trace.json, for the Performance
//     panel) and a JavaScript CPU profile (DIR/<name>.cpuprofile) of an unminified build, and prints the
//     functions that took the most time of their own.
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('../../', import.meta.url));
const app = join(root, 'apps/win');
const { chromium } = await import(join(app, 'node_modules/playwright-core/index.mjs'));
const { startStaticServer } = await import(join(app, 'tests/e2e/static-server.mjs'));

const profileAt = process.argv.indexOf('--profile');
const profileDir = profileAt > 0 && process.argv[profileAt + 1] ? resolve(process.argv[profileAt + 1]) : null;
if (profileDir) mkdirSync(profileDir, { recursive: true });

execFileSync(
  process.execPath,
  [join(app, 'node_modules/vite/bin/vite.js'), 'build', '--config', 'vite.harness.config.ts', '--logLevel', 'error', ...(profileDir ? ['--minify', 'false'] : [])],
  { cwd: app, stdio: 'inherit' },
);
const server = await startStaticServer(join(app, 'build/harness'));
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--no-first-run'],
});
// Tall enough for 50 rows of 76 px at once.
const context = await browser.newContext({ baseURL: server.origin, viewport: { width: 1280, height: 4_000 } });
const page = await context.newPage();
await page.goto('/?view=list');
await page.waitForFunction(() => typeof window.__bench === 'object');

const cdp = profileDir ? await context.newCDPSession(page) : null;
/** Runs `fn` once under the trace and the CPU profiler; keeps both and prints the heaviest functions. */
async function profiled(name, fn) {
  if (!cdp) return fn();
  await browser.startTracing(page, { path: join(profileDir, `${name}.trace.json`), screenshots: false });
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
  await cdp.send('Profiler.start');
  const result = await fn();
  const { profile } = await cdp.send('Profiler.stop');
  await browser.stopTracing();
  writeFileSync(join(profileDir, `${name}.cpuprofile`), JSON.stringify(profile));
  const self = new Map();
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  profile.samples.forEach((id, i) => {
    const { functionName, url, lineNumber } = byId.get(id).callFrame;
    const key = `${functionName || '(anonymous)'} ${url.split('/').pop()}:${lineNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + (profile.timeDeltas[i] ?? 0) / 1000);
  });
  const top = [...self].sort((a, b) => b[1] - a[1]).slice(0, 12);
  console.log(`  ${name}: heaviest functions (self time, ms)`);
  for (const [key, t] of top) console.log(`    ${t.toFixed(1).padStart(7)}  ${key}`);
  return result;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const runs = async (n, fn) => {
  const out = [];
  for (let i = 0; i < n; i += 1) out.push(await fn());
  return out;
};

// Baseline: one store change that draws nothing new, to the next painted frame.
const baseline = median(await runs(5, () => page.evaluate(() => window.__bench.emptyChange())));
const fill = median(await runs(5, () => page.evaluate(() => window.__bench.fillInbox(50_000))));
// Scrolling and opening in an ordinary window: a 4,000 px screen would measure the painting of its size.
await page.setViewportSize({ width: 1280, height: 800 });
const scroll = await page.evaluate(() => window.__bench.scrollRows(10_000));
const open = median(await runs(5, () => page.evaluate(() => window.__bench.openHtml(200 * 1024))));
if (profileDir) {
  await page.setViewportSize({ width: 1280, height: 4_000 });
  await profiled('fill', () => page.evaluate(() => window.__bench.fillInbox(50_000)));
  await page.setViewportSize({ width: 1280, height: 800 });
  await profiled('scroll', () => page.evaluate(() => window.__bench.scrollRows(10_000)));
  await profiled('open', () => page.evaluate(() => window.__bench.openHtml(200 * 1024)));
}

const ms = (x) => `${x.toFixed(1)} ms`;
console.log(`empty-page baseline (store change to painted frame): ${ms(baseline)}`);
console.log(`50,000 messages to 50 rows on screen: ${ms(fill)}  (goal 100 ms; ${(fill / baseline).toFixed(1)}x baseline)`);
console.log(`scrolling 10,000 rows: ${scroll.frames} frames, longest ${ms(scroll.longest)}, p95 ${ms(scroll.p95)}  (goal: every frame under 16 ms; baseline frame ${ms(scroll.idleFrame)})`);
console.log(`opening a 200 KB HTML message to its painted frame: ${ms(open)}  (goal 150 ms; ${(open / baseline).toFixed(1)}x baseline)`);

await browser.close();
await server.close();
