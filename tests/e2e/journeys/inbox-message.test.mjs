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
const HTML_SUBJECT = 'Chart of the quarter';
// A picture 900 px tall that arrives after the text, and two links above it.
const CHART = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAOECAAAAABF6wSjAAAAF0lEQVR42mNoYBiFo3AUjsJROApHLAQAa7rCEAW5W8oAAAAASUVORK5CYII=';
const HTML = `<div><p>The chart is below.</p><p>See <a href="https://example.org/report?q=1">the report</a> or <a href="mailto:nora@example.test?subject=Chart">write to Nora</a>.</p><p><img alt="Chart" src="${CHART}"></p></div>`;

test('a synced message is opened, starred, its attachment saved, its text selected and archived; an HTML mail grows to its picture and its links leave by the link rules', { skip: missing ?? false, timeout: 420_000 }, () => {
  let saved = '';
  return withDorv(
    {
      // The page reads message bodies from the same fake Gmail mailbox the native side syncs.
      page: (fakeUrl) => ({ VITE_GMAIL_API_BASE: fakeUrl }),
      prepare: (home) => {
        saved = useDownloadsFolder(home);
      },
    },
    async ({ driver, fake, browser }) => {
      const deliver = async (mail) => {
        const added = await fetch(`${fake.url}/_fake/gmail/messages`, { method: 'POST', body: JSON.stringify({ email: 'user@gmail.test', from_name: 'Nora Quinn', from_address: 'nora@example.test', ...mail }) });
        assert.equal(added.status, 200);
        return (await added.json()).id;
      };
      const id = await deliver({ subject: SUBJECT, text: 'The numbers for the quarter are in the file.', attachments: [FILE] });
      const htmlId = await deliver({ subject: HTML_SUBJECT, html: HTML });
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

      // The HTML mail: the frame grows to the picture that arrives after the text.
      await click(`[data-message-id="reg-gmail-${htmlId}"] button:not([aria-label])`);
      await driver.waitForText('article h1', HTML_SUBJECT);
      const frame = 'iframe[title="Email content"]';
      const grown = () => driver.execute(`const f = document.querySelector(arguments[0]); const d = f?.contentDocument; const img = d?.querySelector('img');
        return !!img && img.complete && img.naturalHeight > 0 && f.getBoundingClientRect().height > 900 && Math.abs(f.getBoundingClientRect().height - d.documentElement.getBoundingClientRect().height) < 1;`, [frame]);
      await driver.waitFor('the mail frame as tall as the mail with its picture', grown);
      // A click on a link inside the mail, as the pointer gives it (the page's scripts do not run in the frame).
      const clickLink = async (text) => {
        const [x, y] = await driver.execute(`const f = document.querySelector(arguments[0]); const a = [...f.contentDocument.querySelectorAll('a')].find((l) => l.textContent === arguments[1]);
          const fr = f.getBoundingClientRect(); const r = a.getBoundingClientRect(); return [fr.left + r.left + r.width / 2, fr.top + r.top + r.height / 2];`, [frame, text]);
        await driver.clickAt(x, y);
      };
      await clickLink('the report');
      await driver.waitFor('the web link in the browser', async () => browser.opened().includes('https://example.org/report?q=1'));
      await driver.waitFor('the mail back in its frame', grown);
      await clickLink('write to Nora');
      await one('aside.compose-panel [data-tier][title^="nora@example.test:"]');
      await saveScreenshot(driver, 'inbox-message-html-link');
    },
  );
});
