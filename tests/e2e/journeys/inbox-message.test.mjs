// A synced message in the real window: the user opens it, stars it, saves its attachment through the save
// dialog (under a cleaned name), selects the page's text with Ctrl+A and archives it.
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { test } from 'node:test';
import { missingForJourneys, withDorv } from '../harness/dorv-window.mjs';
import { saveScreenshot } from '../harness/screenshots.mjs';
import { acceptSaveDialog, pressKeys, useDownloadsFolder } from '../harness/x11-keys.mjs';

const missing = missingForJourneys();
const SUBJECT = 'Quarterly report attached';
const FILE = { filename: '../../Q3 report: final?.txt', mime_type: 'text/plain', data: 'Revenue: 42\nCosts: 17\n' };

test('a synced message is opened, starred, its attachment saved, its text selected and archived', { skip: missing ?? false, timeout: 420_000 }, () => {
  let saved = '';
  return withDorv(
    {
      // The page reads message bodies from the same fake Gmail mailbox the native side syncs.
      page: (fakeUrl) => ({ VITE_GMAIL_API_BASE: fakeUrl }),
      prepare: (home) => {
        saved = useDownloadsFolder(home);
      },
    },
    async ({ driver, fake }) => {
      const added = await fetch(`${fake.url}/_fake/gmail/messages`, {
        method: 'POST',
        body: JSON.stringify({ email: 'user@gmail.test', from_name: 'Nora Quinn', from_address: 'nora@example.test', subject: SUBJECT, text: 'The numbers for the quarter are in the file.', attachments: [FILE] }),
      });
      assert.equal(added.status, 200);
      const { id } = await added.json();
      const rowCss = `[data-message-id="reg-gmail-${id}"]`;
      const one = async (css) => (await driver.waitFor(css, async () => (await driver.find('css selector', css))[0]));
      const click = async (css) => driver.click(await one(css));

      await driver.waitFor('the sign-in page', async () => (await driver.pathname()) === '/demo');
      await click('button[aria-label="Sign in with Google"]');
      await driver.waitFor('the application at /app', async () => (await driver.pathname()) === '/app', 120_000);
      await driver.waitFor('the synced message in the inbox', async () => (await driver.find('css selector', rowCss)).length > 0, 180_000);

      // Open it: the body and the file come from the provider.
      await click(`${rowCss} button:not([aria-label])`);
      await driver.waitForText('article h1', SUBJECT);
      await driver.waitForText('article', 'The numbers for the quarter are in the file.', 60_000);
      await driver.waitForText('article section h2', 'Attachments (1)', 60_000);

      // Star, and the change reaches Gmail.
      const toolbar = '[role="toolbar"][aria-label="Message actions"]';
      await click(`${toolbar} button[aria-label="Star"]`);
      await one(`${toolbar} button[aria-label="Unstar"]`);
      const modified = async () => (await fake.requests()).filter((r) => r.method === 'POST' && r.path === `/gmail/v1/users/me/messages/${id}/modify`).length;
      await driver.waitFor('the star mirrored to Gmail', async () => (await modified()) >= 1, 60_000);
      await saveScreenshot(driver, 'inbox-message-open');

      // Save the file: the dialog offers a cleaned name in the downloads folder; the user accepts it.
      await click(`article section button[aria-label="Download ${FILE.filename}"]`);
      await acceptSaveDialog();
      const file = await driver.waitFor('the saved file', async () => {
        const names = readdirSync(saved);
        return names.length === 1 && readFileSync(`${saved}/${names[0]}`, 'utf8') === FILE.data ? names[0] : null;
      }, 60_000);
      assert.equal(file, 'Q3 report_ final_.txt');

      // Ctrl+A in the page selects the page's text, not the list's messages, and opens nothing.
      await driver.execute('document.activeElement?.blur(); window.getSelection()?.removeAllRanges();');
      await pressKeys('Dorv', 'ctrl+a');
      const selection = await driver.waitFor('the page text selected', async () => {
        const text = await driver.execute('return window.getSelection()?.toString() ?? "";');
        return text.includes(SUBJECT) ? text : null;
      });
      assert.match(selection, /Attachments \(1\)/);
      assert.equal((await driver.find('css selector', '[role="dialog"]')).length, 0, 'no compose window opened');

      // Archive: it leaves the inbox, with an undo toast, and Gmail is told.
      const before = await modified();
      await click(`${toolbar} button[aria-label="Archive"]`);
      await driver.waitForText('.toaster', 'Message archived');
      await saveScreenshot(driver, 'inbox-message-archived');
      await driver.waitFor('the archive mirrored to Gmail', async () => (await modified()) > before, 60_000);
      // The open message is gone: the list comes back, drawn, without it.
      await driver.waitFor('the inbox list without the message', async () =>
        (await driver.find('css selector', '[data-message-id^="reg-gmail-"]')).length > 0 && (await driver.find('css selector', rowCss)).length === 0, 30_000);
      await saveScreenshot(driver, 'inbox-message-list-after');
    },
  );
});
