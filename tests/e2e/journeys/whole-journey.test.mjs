// The product's acceptance run: one person's whole journey through the real window, from the first start
// to deleting the account, with a second user (a second profile with its own home and keyring) on the
// other end of a secure message. Each step leaves a screenshot in {build}/journey-artifacts/whole-journey.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { missingForJourneys, printLogEnds, startDorv } from '../harness/dorv-window.mjs';
import { journeyArtifacts } from '../harness/screenshots.mjs';
import { clickCss, clickText, clickXpath, css, signInFromStart, typeInto, waitForPath, withoutSyncBanner } from '../harness/window-steps.mjs';

const missing = missingForJourneys();

/** The inbox rows on screen, newest first: id, subject and whole text. */
const inboxRows = (driver) =>
  driver.execute(`return Array.from(document.querySelectorAll('main [role="listitem"][data-message-id]'), (r) => ({
    id: r.dataset.messageId,
    subject: r.querySelector('button:not([aria-label]) > span:nth-child(2) span span')?.textContent ?? '',
    text: r.textContent,
  }));`);

/** The inbox's "All Mail" tab: every message, whatever its tier. */
const showAllMail = (driver) => clickCss(driver, '[aria-label="Security tiers"] [role="tab"][aria-label="All Mail"]');

const ENTER = '\uE007';
const ARROW_RIGHT = '\uE014';
const ATTACHMENT_NAME = 'board-minutes.txt';
const ANN_NAME = 'Ann Lee';
// Steps that wait for the settings page's account actions (Connect a further address, Delete account
// through the native side) to be in the program.
const ACCOUNT_ACTIONS = true;
const PENDING_CONNECT = { skip: 'pending: the settings page cannot connect a second address yet (its account section is being built)' };
const PENDING_DELETE = { skip: 'pending: Delete account does not reach the native side yet (its account section is being built)' };
const needsConnect = ACCOUNT_ACTIONS ? {} : PENDING_CONNECT;

/**
 * A user of the fake providers: their mailbox exists from now on (mail sent to it is kept, as a real provider
 * would, before they first sign in) and the consent pages grant their account next for `provider`.
 */
async function providerUser(fake, provider, email, name) {
  const post = async (path, body) => {
    const r = await fetch(`${fake.url}${path}`, { method: 'POST', body: JSON.stringify(body) });
    assert.equal(r.status, 200, await r.text());
  };
  await post('/mail/_accounts', { provider, email, token: `setup-${provider}-${email}` });
  await post('/_fake/consent', { provider, email, name });
}

/** Settings, "Connect {brand}": the stand-in browser consents and the address joins the connected accounts. */
async function connectFromSettings(driver, brand, email) {
  await clickCss(driver, 'a[aria-label="Settings"]');
  // Straight after sign-in the first sync's banner is still to leave, moving the page under the button.
  await withoutSyncBanner(driver);
  await clickXpath(driver, `//section[@aria-label="Connected Accounts"]//button[normalize-space()=${JSON.stringify(`Connect ${brand}`)}]`);
  await driver.waitForText('section[aria-label="Connected Accounts"] li', email, 120_000);
}

/** Picks a file in a file field, as the file chooser does. */
async function attachFile(driver, selector, path) {
  await driver.type(await css(driver, selector), path);
}

/** The user names of the program's entries in the run's keyring. */
function storedKeyringUsers() {
  const out = execFileSync('secret-tool', ['search', '--all', 'service', 'io.dorv.desktop'], { stdio: ['ignore', 'pipe', 'pipe'] }).toString();
  return out.split('\n').filter((l) => l.startsWith('attribute.username')).map((l) => l.split('=')[1].trim());
}

/** The storage cap the native side keeps, in MB, asked through the window's bridge. */
const nativeCapMb = (driver) => driver.execute('return window.__DORV_BRIDGE__.invoke("get_storage_usage", {}).then((u) => u.cap_mb);');

/** Goes to a page of the mailbox through its sidebar link, opening "More" when the link is folded away. */
async function openFolder(driver, href) {
  const link = `nav[aria-label="Mailbox"] a[href="${href}"]`;
  if ((await driver.find('css selector', link)).length === 0) await clickXpath(driver, `//nav[@aria-label="Mailbox"]//button[normalize-space()="More"]`);
  await clickCss(driver, link);
}

test('the whole journey in the window: sign-in, inbox, search, secure mail to a second user and back, settings, delete account', { skip: missing ?? false, timeout: 1_200_000 }, async (t) => {
  const shot = journeyArtifacts('whole-journey');
  const files = mkdtempSync(join(tmpdir(), 'dorv-journey-files-'));
  const attachment = join(files, ATTACHMENT_NAME);
  writeFileSync(attachment, 'Minutes of the board meeting.\nAll motions carried.\n');
  let storageGb;
  const apps = [];
  let broken = false;
  /** One step of the journey as a subtest; after a failed step the rest are skipped, and every step ends with a screenshot. */
  const step = (name, fn, options = {}) =>
    t.test(name, options, async (s) => {
      if (broken) return s.skip('an earlier step failed');
      try {
        // A step answers the app whose window shows its outcome (the first user's by default).
        const shown = (await fn()) ?? ann;
        await shot(shown.driver, name.replace(/[^a-z0-9]+/gi, '-').toLowerCase());
      } catch (e) {
        broken = true;
        for (const [i, app] of apps.entries()) await shot(app.driver, `failed-${i + 1}-${name.replace(/[^a-z0-9]+/gi, '-').toLowerCase()}`).catch(() => undefined);
        for (const app of apps) printLogEnds(app);
        throw e;
      }
    });

  const ann = await startDorv({ page: true });
  apps.push(ann);
  t.after(async () => {
    for (const app of apps.reverse()) await app.stop();
    rmSync(files, { recursive: true, force: true });
  });

  await step('first start shows the sign-in page', async () => {
    await waitForPath(ann.driver, '/demo');
    await ann.driver.waitForText('h1', 'Get started');
  });

  await step('sign in with Google', async () => {
    await signInFromStart(ann.driver, 'Google');
    await ann.driver.waitForText('[aria-label="Connected accounts"] li', 'user@gmail.test');
  });

  await step('connect Outlook as the second address', async () => {
    await connectFromSettings(ann.driver, 'Outlook', 'user@outlook.test');
    await openFolder(ann.driver, '/app');
  }, needsConnect);

  let picked;
  let other;
  await step('the inbox lists the synced mail with its tiers', async () => {
    const { driver } = ann;
    // Two addresses: the inbox opens on Secured and Protected needs a third; one: All Mail, Secured locked.
    const [active, tabs] = ACCOUNT_ACTIONS
      ? ['Secured', ['Protected — connect 3 addresses to unlock', 'Secured', 'All Mail']]
      : ['All Mail', ['Secured — connect 2 addresses to unlock', 'All Mail']];
    await driver.waitFor('the tier tabs', async () => (await driver.execute(`return document.querySelector('[aria-label="Security tiers"] [role="tab"][aria-selected="true"]')?.getAttribute('aria-label');`)) === active);
    assert.deepEqual(await driver.execute(`return Array.from(document.querySelectorAll('[aria-label="Security tiers"] [role="tab"]'), (t) => t.getAttribute('aria-label'));`), tabs);
    await showAllMail(driver);
    // The native poller's first sync fills the list.
    const rows = await driver.waitFor('the synced mail in the list', async () => {
      const found = await inboxRows(driver);
      return found.length >= 10 && found.some((r) => r.text.includes('Alice Martin')) ? found : null;
    }, 180_000);
    const plain = rows.filter((r) => /^[^\n]{3,}$/.test(r.subject) && r.subject !== 'Dorv secure share');
    picked = plain.find((r) => r.text.includes('Alice Martin'));
    other = plain.find((r) => !r.text.includes('Alice Martin') && r.subject !== picked.subject);
  });

  await step('open, star and archive a message', async () => {
    const { driver } = ann;
    const toolbar = '[role="toolbar"][aria-label="Message actions"]';
    await clickCss(driver, `[data-message-id="${picked.id}"] button:not([aria-label])`);
    await driver.waitForText('main article h1', picked.subject);
    await clickCss(driver, `${toolbar} button[aria-label="Star"]`);
    await css(driver, `${toolbar} button[aria-label="Unstar"]`);
    await openFolder(driver, '/app/starred');
    await driver.waitForText('main [role="listitem"]', picked.subject);
    // Archived from the Starred folder: it leaves the inbox and shows in the archive.
    await clickCss(driver, `main [data-message-id="${picked.id}"] button:not([aria-label])`);
    await clickCss(driver, `${toolbar} button[aria-label="Archive"]`);
    await driver.waitForText('body', 'Message archived');
    await openFolder(driver, '/app/archive');
    await driver.waitForText('main [role="listitem"]', picked.subject);
    await openFolder(driver, '/app');
    await showAllMail(driver);
    await driver.waitFor('the inbox without the archived message', async () => {
      const rows = await inboxRows(driver);
      return rows.length > 0 && !rows.some((r) => r.id === picked.id);
    });
  });

  await step('search finds a message by its subject', async () => {
    const { driver } = ann;
    await typeInto(driver, 'header form[role="search"] input[type="search"]', `${other.subject}${ENTER}`);
    // The results list the message, and fewer than the whole inbox.
    await driver.waitFor('the search results', async () => {
      const shown = await driver.texts('main ul[aria-label="Search results"] li, main [role="listitem"][data-message-id]');
      return shown.some((t) => t.includes(other.subject)) && !shown.some((t) => t.includes(picked.subject));
    }, 60_000);
    // Done searching: the inbox lists everything again.
    await clickCss(driver, 'header form[role="search"] button[aria-label="Clear search"]');
    await driver.waitFor('the inbox without the search', () =>
      driver.execute(`return document.querySelector('header form[role="search"] input[type="search"]')?.value === '' && document.querySelector('main section[aria-label="Message list"]') !== null && document.querySelector('main section[aria-label="Search results"]') === null;`));
  });

  let bob;
  await step('a second user signs in with Google and Outlook in a window of their own', async () => {
    for (const [provider, email] of [['gmail', 'bob@gmail.test'], ['outlook', 'bob@outlook.test']])
      await providerUser(ann.fake, provider, email, 'Bob Reyes');
    bob = await startDorv({ alongside: ann, ownKeyring: true });
    apps.push(bob);
    await signInFromStart(bob.driver, 'Google');
    await connectFromSettings(bob.driver, 'Outlook', 'bob@outlook.test');
    await openFolder(bob.driver, '/app');
    return bob;
  }, needsConnect);

  await step('add the second user as a contact with both addresses', async () => {
    const { driver } = ann;
    await openFolder(driver, '/app/contacts');
    await clickText(driver, 'Add Contact');
    await typeInto(driver, 'input[placeholder="Contact name"]', 'Bob Reyes');
    await typeInto(driver, 'input[aria-label="Email address 1"]', 'bob@gmail.test');
    await clickText(driver, '+ Add email');
    await typeInto(driver, 'input[aria-label="Email address 2"]', 'bob@outlook.test');
    await clickText(driver, 'Save');
    await driver.waitForText('ul[aria-label="Contacts"] li', 'bob@outlook.test');
  }, needsConnect);

  const subject = 'Board minutes, privately';
  await step('compose a secure message with an attachment to the second user', async () => {
    const { driver } = ann;
    // The first user signs with her name: the second user's inbox lists her by it.
    await clickCss(driver, 'a[aria-label="Settings"]');
    await typeInto(driver, 'section[aria-label="Profile"] input', `${ANN_NAME}${ENTER}`);
    await clickXpath(driver, '//nav[@aria-label="Mailbox"]//button[normalize-space()="Compose"]');
    await typeInto(driver, 'aside.compose-panel input[aria-label="To"]', `bob@gmail.test${ENTER}`);
    // The recipient's chip shows the secured road before anything is sent.
    await driver.waitFor('the Secured compose badge', async () => (await driver.find('css selector', 'aside.compose-panel [aria-label="Secure Dorv mode"]')).length > 0);
    await typeInto(driver, 'aside.compose-panel input[aria-label="Subject"]', subject);
    await typeInto(driver, 'aside.compose-panel textarea[aria-label="Message body"]', `The board agreed.${ENTER}The minutes are attached.`);
    await attachFile(driver, 'aside.compose-panel input[aria-label="Attach files"]', attachment);
    await driver.waitForText('aside.compose-panel ul[aria-label="Attachments"]', ATTACHMENT_NAME);
    await clickXpath(driver, '//aside[contains(@class,"compose-panel")]//footer//button[normalize-space()="Send"]');
    await driver.waitForText('body', 'Secure message sent via 2 channels', 60_000);
  }, needsConnect);

  await step("the second user's inbox shows it rebuilt and verified, with the attachment", async () => {
    const { driver } = bob;
    const row = await driver.waitFor('the rebuilt message in the inbox', () =>
      driver.execute(`const r = [...document.querySelectorAll('main [data-message-id^="sec-"]')].find((e) => e.textContent.includes(arguments[0])); return r ? r.dataset.messageId : null;`, [subject]),
    180_000);
    await clickCss(driver, `main [data-message-id="${row}"] button:not([aria-label])`);
    await driver.waitForText('main article h1', subject);
    await driver.waitForText('main article header', ANN_NAME);
    // "Secured" is the badge of a verified rebuild; an unverified one shows "Standard".
    await driver.waitForText('main article header', 'Secured');
    await driver.waitForText('main article', 'The minutes are attached.');
    const download = `main article button[aria-label="Download ${ATTACHMENT_NAME}"]`;
    await css(driver, download);
    assert.equal(await driver.execute('return document.querySelector(arguments[0]).disabled;', [download]), false, 'the attachment came with its content');
    return bob;
  }, needsConnect);

  await step('the second user replies, and the reply reaches the first user', async () => {
    await clickXpath(bob.driver, '//main//article//button[normalize-space()="Reply"]');
    // The sender is listed by name, and the reply goes to her address: her shares left through both of her
    // accounts, so the second user knows her by both, first by the one whose share he read first.
    await css(bob.driver, 'aside.compose-panel [data-tier][title^="user@gmail.test:"], aside.compose-panel [data-tier][title^="user@outlook.test:"]');
    await typeInto(bob.driver, 'aside.compose-panel textarea[aria-label="Message body"]', 'Received, thank you.');
    await clickXpath(bob.driver, '//aside[contains(@class,"compose-panel")]//footer//button[normalize-space()="Send"]');
    await bob.driver.waitFor('the reply sent', async () => (await bob.driver.find('css selector', 'aside.compose-panel')).length === 0, 60_000);
    // The sender's own word that it left, after the undo-send delay; a failed send names itself here.
    await bob.driver.waitFor('the reply confirmed as sent', async () => {
      const page = await bob.driver.execute('return document.body.textContent');
      const failure = /(Failed to send[^.]*|Couldn’t send[^.]*|Authentication expired[^.]*)/.exec(page);
      if (failure) throw new Error(failure[1]);
      return /Secure message sent via \d+ channels|Message sent/.test(page);
    }, 120_000);
    await openFolder(ann.driver, '/app');
    await showAllMail(ann.driver);
    await ann.driver.waitFor('the reply in the first user\'s inbox', async () =>
      (await inboxRows(ann.driver)).some((r) => r.text.includes(`Re: ${subject}`)),
    180_000);
  }, needsConnect);

  await step('settings: change the theme and the storage cap', async () => {
    const { driver } = ann;
    await clickCss(driver, 'a[aria-label="Settings"]');
    await clickCss(driver, 'section[aria-label="Preferences"] select option[value="dark"]');
    await driver.waitFor('the dark theme', () => driver.execute('return document.documentElement.classList.contains("dark");'));
    const sliderCss = 'section[aria-label="Storage"] input[aria-label="Storage limit in gigabytes"]';
    const slider = await css(driver, sliderCss);
    const before = Number(await driver.execute('return document.querySelector(arguments[0]).value;', [sliderCss]));
    await driver.type(slider, ARROW_RIGHT.repeat(5));
    storageGb = before + 5;
    await driver.waitForText('section[aria-label="Storage"]', `Local storage limit: ${storageGb} GB`);
    // The cap reaches the native side once the slider rests.
    await driver.waitFor('the cap stored natively', async () => (await nativeCapMb(driver)) === storageGb * 1024);
  });

  // Straight after the change, as a person would: within the settings copy's upload delay, the local
  // change must still win over the older copy the product server hands back at the next start.
  await step('after a restart the theme and storage cap are kept', async () => {
    await ann.restart();
    const { driver } = ann;
    await waitForPath(driver, '/app', 120_000);
    await driver.waitFor('the dark theme after the restart', () => driver.execute('return document.documentElement.classList.contains("dark");'), 60_000);
    await clickCss(driver, 'a[aria-label="Settings"]');
    await driver.waitForText('section[aria-label="Storage"]', `Local storage limit: ${storageGb} GB`, 60_000);
    assert.equal(await nativeCapMb(driver), storageGb * 1024);
    assert.equal(await driver.execute('return document.querySelector(\'section[aria-label="Profile"] input\').value;'), ANN_NAME, 'the display name is kept');
  });

  // The start reads her mailboxes again, her own sent share mails among them: the secure message she sent is
  // her sent copy, listed in Sent and never in the inbox as mail received from herself.
  await step('after the restart her own secure message is in Sent, not in the inbox', async () => {
    const { driver } = ann;
    await openFolder(driver, '/app');
    await showAllMail(driver);
    const rows = await driver.waitFor('the reply in the inbox after the restart', async () => {
      const found = await inboxRows(driver);
      return found.some((r) => r.text.includes(`Re: ${subject}`)) ? found : null;
    }, 180_000);
    assert.deepEqual(rows.filter((r) => r.subject === subject).map((r) => r.id), [], 'her own secure message is not in the inbox');
    await openFolder(driver, '/app/sent');
    await driver.waitFor('the secure message in Sent', async () => (await inboxRows(driver)).some((r) => r.subject === subject), 180_000);
    // Back where the next step starts.
    await clickCss(driver, 'a[aria-label="Settings"]');
    await driver.waitForText('section[aria-label="Storage"]', `Local storage limit: ${storageGb} GB`, 60_000);
  }, needsConnect);

  await step('Delete account, and the next start is a first launch', async () => {
    const { driver } = ann;
    await clickText(driver, 'Delete account');
    await clickXpath(driver, '//div[@role="dialog"]//button[normalize-space()="Delete Account"]');
    await driver.waitForText('h1', 'Get started', 120_000);
    await ann.restart();
    await waitForPath(ann.driver, '/demo');
    await ann.driver.waitForText('h1', 'Get started');
    await ann.driver.waitFor('the program announcing a first launch', async () => /First launch detected/.test(ann.programLog()), 60_000);
    assert.deepEqual(storedKeyringUsers(), [], 'no keyring entry of the account remains');
  }, ACCOUNT_ACTIONS ? {} : PENDING_DELETE);
});
