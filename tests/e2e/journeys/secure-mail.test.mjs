// Split-channel mail into the real window: Ann (Gmail + Outlook, the page code in Chromium) sends a secure
// message to the window's user; the window's inbox rebuilds it from the two shares and lists it as Secured.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { missingForJourneys, startDorv } from '../harness/dorv-window.mjs';
import { saveScreenshot } from '../harness/screenshots.mjs';
import { signInFromStart } from '../harness/window-steps.mjs';

const missing = missingForJourneys();
const pageDir = fileURLToPath(new URL('../../../apps/win/', import.meta.url));
const fromPage = (path) => import(pathToFileURL(join(pageDir, path)).href);
const CHROMIUM = process.env.CHROMIUM_PATH ?? '/usr/bin/chromium';
const FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'];

test('a secure message from another user is rebuilt in the window and listed as Secured', { skip: missing ?? false, timeout: 300_000 }, async (t) => {
  const app = await startDorv({ page: true });
  t.after(() => app.stop());
  const { driver, fake } = app;

  await signInFromStart(driver, 'Google');

  // Ann, outside the window: her two accounts at the fake, her page code in Chromium.
  const ann = [
    { provider: 'gmail', email: 'ann@gmail.test', accessToken: 'tok-ann-gmail', refreshToken: '', expiresAt: 0, displayName: 'Ann Lee' },
    { provider: 'outlook', email: 'ann@outlook.test', accessToken: 'tok-ann-outlook', refreshToken: '', expiresAt: 0 },
  ];
  for (const a of ann) {
    const r = await fetch(`${fake.url}/mail/_accounts`, { method: 'POST', body: JSON.stringify({ provider: a.provider, email: a.email, token: a.accessToken }) });
    assert.equal(r.status, 200);
  }
  const { buildMailJourneyBundle } = await fromPage('tests/e2e/mail-journey-bundle.mjs');
  const { startStaticServer } = await fromPage('tests/e2e/static-server.mjs');
  const { chromium } = await fromPage('node_modules/playwright-core/index.mjs');
  const bundle = await buildMailJourneyBundle(mkdtempSync(join(tmpdir(), 'dorv-mail-journey-')));
  t.after(() => rmSync(bundle, { recursive: true, force: true }));
  const site = await startStaticServer(bundle);
  t.after(() => site.close());
  const browser = await chromium.launch({ executablePath: CHROMIUM, args: FLAGS });
  t.after(() => browser.close());
  const page = await browser.newPage();
  await page.goto(site.origin);
  await page.waitForFunction(() => 'dorvMailJourney' in window);
  // The window's user as Ann knows them: one address, reached once through each of her providers.
  const contact = { name: 'User', channels: [{ provider: 'gmail', email: 'user@gmail.test' }, { provider: 'outlook', email: 'user@gmail.test' }], securityTier: 'blue', isEnterprise: false };
  const subject = 'Quarterly numbers, privately';
  const sent = await page.evaluate(
    ([user, contacts, s]) => window.dorvMailJourney.send(user, contacts, 'user@gmail.test', s, 'Revenue is up.\nKeep it between us.'),
    [{ accounts: ann, displayName: '', mailBase: `${fake.url}/mail` }, [contact], subject],
  );
  assert.equal(sent.result.success, true, JSON.stringify(sent));

  // The window polls every 30 s: the next poll brings both shares and the rebuilt message.
  const row = await driver.waitFor('the rebuilt message in the inbox', async () =>
    driver.execute(`
      const row = [...document.querySelectorAll('[data-message-id^="sec-"]')].find((r) => r.textContent.includes(arguments[0]));
      return row ? row.outerHTML : null;`, [subject]),
  120_000);
  await saveScreenshot(driver, 'secure-mail-inbox');
  assert.match(row, /Ann Lee/);
  assert.match(row, /rgb\(59, 130, 246\)/, 'the row carries the Secured (blue) tier colour');
});
