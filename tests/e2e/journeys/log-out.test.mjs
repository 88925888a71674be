// Disconnecting an address and logging out in the real window: the account's mail leaves the list and the
// encrypted store, the other account's mail stays, and whoever signs in after "Log out" sees none of it.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { missingForJourneys, withDorv } from '../harness/dorv-window.mjs';
import { journeyArtifacts } from '../harness/screenshots.mjs';
import { clickCss, clickXpath, signInFromStart, waitForPath, withoutSyncBanner } from '../harness/window-steps.mjs';

const missing = missingForJourneys();

/** The providers of the inbox rows on screen ("gmail", "outlook"), from their ids "reg-{provider}-…". */
const listedProviders = async (driver) =>
  new Set(
    await driver.execute(`return Array.from(document.querySelectorAll('main [role="listitem"][data-message-id^="reg-"]'), (r) => r.dataset.messageId.split('-')[1]);`),
  );

/** The providers of the rows the encrypted store keeps, asked through the window's bridge. */
const storedProviders = async (driver) =>
  new Set(await driver.execute('return window.__DORV_BRIDGE__.invoke("get_cached_inbox", { limit: 500 }).then((rows) => rows.map((r) => r.provider));'));

/** The inbox's "All Mail" tab, from the side bar or the settings page, whatever the number of addresses. */
async function showAllMail(driver) {
  if ((await driver.pathname()) === '/app/settings') await clickXpath(driver, '//button[normalize-space()="Close settings"]');
  else await clickCss(driver, 'nav[aria-label="Mailbox"] a[href="/app"]');
  await waitForPath(driver, '/app');
  await withoutSyncBanner(driver);
  await clickCss(driver, '[aria-label="Security tiers"] [role="tab"][aria-label="All Mail"]');
}

const settingsButton = (driver, text) => clickXpath(driver, `//main//button[normalize-space()=${JSON.stringify(text)}]`);

test('Disconnect and Log out take the account mail off the list and out of the store', { skip: missing ?? false, timeout: 900_000 }, () =>
  // The page reads the same fake mailboxes the native side syncs.
  withDorv({ page: (fakeUrl) => ({ VITE_GMAIL_API_BASE: fakeUrl }) }, async ({ driver }) => {
    // Each step leaves a screenshot in {build}/journey-artifacts/log-out, and a failed one shows where it stopped.
    const shot = journeyArtifacts('log-out');
    try {
      await journey(driver, shot);
    } catch (e) {
      await shot(driver, 'failed').catch(() => undefined);
      throw e;
    }
  }),
);

async function journey(driver, shot) {
  await signInFromStart(driver, 'Google');
  await clickCss(driver, 'a[aria-label="Settings"]');
  await settingsButton(driver, 'Connect Outlook');
  await driver.waitForText('section[aria-label="Connected Accounts"] li', 'user@outlook.test', 120_000);

  await showAllMail(driver);
  await driver.waitFor('mail of both accounts in the list', async () => {
    const shown = await listedProviders(driver);
    return shown.has('gmail') && shown.has('outlook');
  }, 240_000);
  await shot(driver, 'both-accounts');

  // Disconnect the Outlook address: its mail goes, the Gmail mail stays.
  await clickCss(driver, 'a[aria-label="Settings"]');
  await withoutSyncBanner(driver);
  await clickXpath(driver, '//section[@aria-label="Connected Accounts"]//li[contains(., "user@outlook.test")]//button[normalize-space()="Disconnect"]');
  await clickXpath(driver, '//div[@role="dialog"]//button[normalize-space()="Disconnect"]');
  await driver.waitFor('the Outlook address gone from the accounts', async () =>
    !(await driver.texts('section[aria-label="Connected Accounts"] li')).some((t) => t.includes('user@outlook.test') && t.includes('Disconnect')));
  await showAllMail(driver);
  await driver.waitFor('only the Gmail mail in the list', async () => {
    const shown = await listedProviders(driver);
    return shown.has('gmail') && !shown.has('outlook');
  });
  assert.deepEqual([...(await storedProviders(driver))], ['gmail']);
  await shot(driver, 'disconnected');

  // Sign out from the account menu (Log out), then someone signs in with the Outlook address: none of the
  // Gmail mail is listed or kept, and the Outlook mailbox is imported again from its start.
  await clickCss(driver, 'button[aria-label="Account menu"]');
  await clickXpath(driver, '//*[@role="menuitem"][normalize-space()="Sign out"]');
  await waitForPath(driver, '/demo', 120_000);
  await driver.waitForText('h1', 'Get started');
  await signInFromStart(driver, 'Microsoft');
  await showAllMail(driver);
  await driver.waitFor('the Outlook mail in the list', async () => (await listedProviders(driver)).has('outlook'), 240_000);
  assert.deepEqual([...(await listedProviders(driver))], ['outlook']);
  assert.deepEqual([...(await storedProviders(driver))], ['outlook']);
  await shot(driver, 'next-user');
}
