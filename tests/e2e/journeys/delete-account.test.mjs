// "Delete account" from the settings page in the real window: the program forgets the account on this
// computer, so the next start is a first launch with no store file and no keyring entry of the account.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { missingForJourneys, withDorv } from '../harness/dorv-window.mjs';
import { saveScreenshot } from '../harness/screenshots.mjs';
import { withoutSyncBanner } from '../harness/window-steps.mjs';

const missing = missingForJourneys();

// secret-tool prints the attributes of what it finds on its error stream.
const keyringEntries = () =>
  execFileSync('sh', ['-c', 'secret-tool search --all service io.dorv.desktop 2>&1'])
    .toString()
    .split('\n')
    .filter((l) => l.startsWith('attribute.username'));

const storeFiles = (home) => {
  const dir = join(home, 'data', 'io.dorv.desktop');
  return existsSync(dir) ? readdirSync(dir).filter((n) => n.startsWith('dorv.db') || n === 'attachments') : [];
};

async function clickButton(driver, xpath) {
  await driver.waitFor(`the button ${xpath}`, async () => (await driver.find('xpath', xpath)).length > 0);
  const [button] = await driver.find('xpath', xpath);
  await driver.click(button);
}

test('deleting the account in settings makes the next start a first launch', { skip: missing ?? false, timeout: 600_000 }, async () => {
  await withDorv({ page: true }, async (app) => {
    const { driver, home } = app;
    await driver.waitForText('h1', 'Get started');
    const [google] = await driver.find('css selector', 'button[aria-label="Sign in with Google"]');
    await driver.click(google);
    await driver.waitFor('the application at /app', async () => (await driver.pathname()) === '/app', 120_000);
    await driver.waitFor('the encrypted store on disk', async () => storeFiles(home).includes('dorv.db'), 60_000);
    assert.ok(keyringEntries().some((l) => l.includes('oauth-gmail-user@gmail.test')));

    // The side bar may still be drawing after the move to /app: wait for its link.
    await clickButton(driver, '//a[@aria-label="Settings"]');
    await driver.waitForText('section[aria-label="Connected Accounts"]', 'user@gmail.test');
    // The page moves under "Delete account" until it rests: the storage usage fills in after the page is
    // drawn (about 250 px down), and the first sync's banner leaves three seconds after the sync (its
    // height up). A click aimed at the button before either lands beside it and opens no dialog.
    await driver.waitForText('section[aria-label="Storage"]', 'Local storage limit');
    await withoutSyncBanner(driver);
    await saveScreenshot(driver, 'settings-accounts');

    await clickButton(driver, '//button[normalize-space()="Delete account"]');
    await clickButton(driver, '//div[@role="dialog"]//button[normalize-space()="Delete Account"]');
    // The toast says "All data has been deleted." only when every part confirmed it; else what is left.
    let said = '';
    await driver.waitFor('the outcome toast', async () => {
      said = (await driver.texts('.toast')).join(' ');
      return /All data has been deleted\.|Not removed|could not be reached|Not deleted:|did not confirm/.test(said);
    }, 120_000);
    assert.match(said, /All data has been deleted\./);
    // The page reloads with nobody signed in.
    await driver.waitForText('h1', 'Get started', 60_000);
    await saveScreenshot(driver, 'deleted');

    assert.deepEqual(storeFiles(home), []);
    assert.deepEqual(keyringEntries(), []);

    // The next start of the program is a first launch.
    await app.restart();
    await app.driver.waitFor('the sign-in page at /demo', async () => (await app.driver.pathname()) === '/demo', 60_000);
    await app.driver.waitForText('h1', 'Get started');
    assert.deepEqual(storeFiles(home), []);
  });
});
