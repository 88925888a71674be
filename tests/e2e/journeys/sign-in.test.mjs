// The first real-window journey: a new user signs in with Google and lands in the app, and the native
// poller starts syncing the account at once.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { test } from 'node:test';
import { missingForJourneys, withDorv } from '../harness/dorv-window.mjs';
import { saveScreenshot } from '../harness/screenshots.mjs';
import { signInFromStart } from '../harness/window-steps.mjs';

const missing = missingForJourneys();

test('a new user signs in with Google from the window and the account syncs', { skip: missing ?? false, timeout: 400_000 }, () =>
  withDorv({}, async (app) => {
    const { driver, fake } = app;

    await driver.waitFor('the sign-in page at /demo', async () => (await driver.pathname()) === '/demo');
    await driver.waitForText('h1', 'Get started');
    await saveScreenshot(driver, 'sign-in');

    // The program opened the fake consent page in the "system browser", which consented and came back.
    await signInFromStart(driver, 'Google');
    assert.match(app.browser.opened()[0] ?? '', /\/o\/oauth2\/v2\/auth\?.*code_challenge_method=S256/);
    await driver.waitForText('[aria-label="Connected accounts"] li', 'user@gmail.test');
    await saveScreenshot(driver, 'signed-in');

    // The native poller picked the new account up at once and fetched its messages.
    await driver.waitFor('the poller fetching the new mailbox\'s messages', async () =>
      (await fake.requests()).some((r) => /^\/gmail\/v1\/users\/me\/messages\/[^/]+$/.test(r.path) && r.authorized),
    120_000);
    await driver.waitFor('the synced mail in the window', async () => (await driver.execute('return document.body.textContent')).includes('Alice Martin'), 120_000);
    await saveScreenshot(driver, 'inbox');

    // The refresh token went to the keyring, not to the page's storage.
    const stored = execFileSync('secret-tool', ['lookup', 'service', 'io.dorv.desktop', 'username', 'oauth-gmail-user@gmail.test']).toString();
    assert.match(stored, /^1\/\/fake-refresh-/);
    const pageStorage = await driver.execute(`
      const s = JSON.stringify({ ...sessionStorage }) + JSON.stringify({ ...localStorage });
      return s;`);
    assert.doesNotMatch(pageStorage, /fake-refresh/);
  }),
);
