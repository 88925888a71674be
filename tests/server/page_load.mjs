// Loads a page address in headless Chromium (Debian's, driven by playwright-core) and prints, as one
// JSON line, the status of the document and of every other request to the same origin.
// Usage: node page_load.mjs <folder holding node_modules/playwright-core> <url>
import { createRequire } from 'node:module';
import path from 'node:path';

const [, , moduleDir, address] = process.argv;
const require = createRequire(path.join(moduleDir, 'package.json'));
const { chromium } = require('playwright-core');

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-first-run'],
});
try {
  const origin = new URL(address).origin;
  const page = await browser.newPage();
  const responses = [];
  const failed = [];
  page.on('response', (r) => {
    if (new URL(r.url()).origin === origin) responses.push({ url: r.url(), status: r.status() });
  });
  page.on('requestfailed', (r) => {
    if (new URL(r.url()).origin === origin) failed.push({ url: r.url(), error: r.failure()?.errorText ?? '' });
  });
  const document = await page.goto(address, { waitUntil: 'networkidle', timeout: 30000 });
  const rootChildren = await page.evaluate(() => document.getElementById('root')?.childElementCount ?? -1);
  console.log(JSON.stringify({ documentStatus: document?.status() ?? 0, rootChildren, responses, failed }));
} finally {
  await browser.close();
}
