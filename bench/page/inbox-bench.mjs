#!/usr/bin/env node
// Inbox views in Chromium, each beside an empty-page baseline measured in the same run:
//   - a cached page of 50,000 messages arrives from the native cache and goes the app's way into the inbox
//     store (the inbox loader's loadCached, the store's merge): time until 50 rows are on screen (goal 100 ms);
//   - scrolling through 10,000 rows: the longest frame and the 95th percentile (goal: every frame under 16 ms);
//   - opening a message with a 200 KB HTML body: from the click on its row to the first painted frame that
//     shows the mail (goal 150 ms), and to the painted frame that holds all of it; once clicked at once
//     (cold) and once after the pointer rested 300 ms on the row, as a user's does on the way to a click
//     (the row's hover prefetch has then sanitised the mail); and by keyboard, which has no hover ahead: j
//     from the list (j and k open the next and the previous message), and k from the short HTML message
//     below it, already open (the mail frame is kept and its body replaced).
//   node bench/page/inbox-bench.mjs            (after: npm --prefix apps/win ci)
//   node bench/page/inbox-bench.mjs --profile DIR
//     also keeps, per measurement, a Chromium performance trace (DIR/<name>.trace.json, for the Performance
//     panel; the fill's measured span lies between the marks fill:start and fill:end) and a JavaScript CPU
//     profile (DIR/<name>.cpuprofile) of an unminified build, and prints the functions that took the most
//     time of their own.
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
page.on('crash', () => console.error('page crashed'));
page.on('pageerror', (e) => console.error('page error:', e.message, e.stack));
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

/** Clicks the row of a new 200 KB HTML message, after resting the pointer on it for `hoverMs`. */
async function openByClick(hoverMs) {
  // Away from every row first: a row appearing under a resting pointer counts as hovered.
  await page.mouse.move(1_270, 5);
  const { id, subject, paragraphs } = await page.evaluate(() => window.__bench.listHtmlMessage(200 * 1024));
  const box = await page.locator(`[data-message-id="${id}"]`).getByText(subject).boundingBox();
  await page.evaluate((n) => window.__bench.watchOpen(n), paragraphs);
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  if (hoverMs > 0) await page.waitForTimeout(hoverMs);
  await page.mouse.down();
  await page.mouse.up();
  const opened = await page.evaluate(() => window.__opened);
  await page.evaluate(() => window.__bench.closeMessage());
  return opened;
}
/** Opens a new 200 KB HTML message by key: `j` from the list, or `k` from the open message below it. */
async function openByKey(key) {
  await page.mouse.move(1_270, 5);
  const { paragraphs, neighbour } = await page.evaluate((near) => window.__bench.listHtmlMessage(200 * 1024, near), key === 'k');
  if (key === 'k') await page.evaluate((id) => window.__bench.openMessage(id), neighbour);
  await page.evaluate(() => document.activeElement instanceof HTMLElement && document.activeElement.blur());
  await page.evaluate((n) => window.__bench.watchOpen(n, 'keydown'), paragraphs);
  await page.keyboard.press(key);
  // A key that opened another message would leave the wait without an end.
  const opened = await page.evaluate(() =>
    Promise.race([window.__opened, new Promise((_, fail) => setTimeout(() => fail(new Error('the key did not open the 200 KB mail')), 10_000))]),
  );
  await page.evaluate(() => window.__bench.closeMessage());
  return opened;
}
const medians = (list) => ({ painted: median(list.map((r) => r.painted)), whole: median(list.map((r) => r.whole)) });
const cold = medians(await runs(7, () => openByClick(0)));
const hovered = medians(await runs(7, () => openByClick(300)));
const fromList = medians(await runs(7, () => openByKey('j')));
const fromNeighbour = medians(await runs(7, () => openByKey('k')));
if (profileDir) {
  await page.setViewportSize({ width: 1280, height: 4_000 });
  // Only the measured part: the messages are made before the profile starts.
  await page.evaluate(() => window.__bench.prepareFill(50_000));
  await profiled('fill', () => page.evaluate(() => window.__bench.measureFill()));
  await page.setViewportSize({ width: 1280, height: 800 });
  await profiled('scroll', () => page.evaluate(() => window.__bench.scrollRows(10_000)));
  await profiled('open-cold', () => openByClick(0));
  await profiled('open-hovered', () => openByClick(300));
  await profiled('open-key-list', () => openByKey('j'));
  await profiled('open-key-neighbour', () => openByKey('k'));
}

const ms = (x) => `${x.toFixed(1)} ms`;
console.log(`empty-page baseline (store change to painted frame): ${ms(baseline)}`);
console.log(`50,000 messages to 50 rows on screen: ${ms(fill)}  (goal 100 ms; ${(fill / baseline).toFixed(1)}x baseline)`);
console.log(`scrolling 10,000 rows: ${scroll.frames} frames, longest ${ms(scroll.longest)}, p95 ${ms(scroll.p95)}  (goal: every frame under 16 ms; baseline frame ${ms(scroll.idleFrame)})`);
const opens = [
  ['clicked at once', cold],
  ['after 300 ms on the row', hovered],
  ['by j from the list', fromList],
  ['by k from the message below it', fromNeighbour],
];
for (const [name, open] of opens) {
  console.log(
    `opening a 200 KB HTML message, ${name}: to painted mail ${ms(open.painted)}  (goal 150 ms; ${(open.painted / baseline).toFixed(1)}x baseline);` +
      ` to all of it laid out ${ms(open.whole)}`,
  );
}

await browser.close();
await server.close();
