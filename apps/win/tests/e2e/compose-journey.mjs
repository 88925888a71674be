// Compose in Chromium: the built page (dist/) writes and sends mail through the fake Gmail, plain and rich.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { appDir, gmailAccountBridge, launchChromium, openDesktopPage } from './chromium-setup.mjs';
import { startFakeProviders } from './fake-providers.mjs';
import { startStaticServer } from './static-server.mjs';

const shots = `${appDir}build/e2e-screens`;

const ME = 'ann.compose@example.com';
const bridge = gmailAccountBridge({ email: ME, accessToken: 'compose-at', answers: { 'plugin:shell|open': null } });

/** Waits, generously, until the fake mailbox of `email` holds a mail with `subject`. */
async function delivered(fake, email, subject) {
  for (let i = 0; i < 150; i++) {
    const mail = (await fake.mailbox(email)).find((m) => m.subject === subject);
    if (mail) return mail;
    await new Promise((r) => setTimeout(r, 200));
  }
  assert.fail(`no mail "${subject}" for ${email}`);
}

describe('compose in Chromium', () => {
  let browser;
  let app;
  let fake;

  before(async () => {
    mkdirSync(shots, { recursive: true });
    app = await startStaticServer(`${appDir}dist`);
    fake = await startFakeProviders();
    for (const [provider, email, token] of [
      ['gmail', ME, 'compose-at'],
      ['gmail', 'cy@example.com', 'cy-at'],
      ['gmail', 'dee@example.com', 'dee-at'],
    ])
      await fake.addAccount(provider, email, token);
    browser = await launchChromium();
  });
  after(async () => {
    await browser?.close();
    await app?.close();
    await fake?.close();
  });

  async function openApp() {
    const { context, page, errors } = await openDesktopPage(browser, { origin: app.origin, bridge, viewport: { width: 1280, height: 860 }, providers: fake });
    // A crash inside a view is caught by the router's boundary and only logged: it counts as a fault here.
    page.on('console', (m) => m.type() === 'error' && m.text().includes('ErrorBoundary') && errors.push(m.text()));
    await page.goto('/app');
    await page.getByRole('heading', { name: 'Inbox' }).waitFor();
    return { context, page, errors };
  }

  test('a plain message with CC and an attachment goes out after the undo delay; a rich one with Ctrl+Enter carries HTML and its text', async () => {
    const { context, page, errors } = await openApp();
    await page.getByRole('button', { name: 'Compose', exact: true }).click();
    const panel = page.getByRole('complementary', { name: 'New Message' });
    await panel.getByLabel('To', { exact: true }).fill('cy@example.com');
    await panel.getByLabel('To', { exact: true }).press('Enter');
    // One connected account: a stranger gets regular mail, and the chip says so.
    await panel.getByTitle('cy@example.com: regular email').waitFor();
    assert.equal(await panel.getByRole('status').textContent(), 'Sending as regular email');
    await panel.getByRole('button', { name: 'CC/BCC' }).click();
    await panel.getByLabel('CC (comma-separated)', { exact: true }).fill('dee@example.com');
    await panel.getByLabel('Subject').fill('Plain plans');
    await panel.getByLabel('Message body').fill('Lunch at noon?');
    await panel.getByLabel('Attach files').setInputFiles({ name: 'menu.txt', mimeType: 'text/plain', buffer: Buffer.from('soup of the day') });
    await panel.getByRole('button', { name: 'Remove menu.txt' }).waitFor();
    await page.screenshot({ path: `${shots}/compose-plain.png` });
    await panel.getByRole('button', { name: 'Send', exact: true }).click();
    await page.getByText('Sending message...').waitFor();
    const plain = await delivered(fake, 'cy@example.com', 'Plain plans');
    const header = (mail, name) => mail.headers.find((h) => h.name.toLowerCase() === name)?.value ?? '';
    assert.match(header(plain, 'cc'), /dee@example\.com/);
    assert.match(plain.raw, /Lunch at noon\?/);
    assert.match(plain.raw, /filename="menu\.txt"/);
    await delivered(fake, 'dee@example.com', 'Plain plans');

    await page.getByRole('button', { name: 'Compose', exact: true }).click();
    await panel.getByRole('button', { name: 'More options' }).click();
    await panel.getByRole('menuitem', { name: 'Switch to rich text' }).click();
    await panel.getByLabel('To', { exact: true }).fill('cy@example.com');
    await panel.getByLabel('To', { exact: true }).press('Enter');
    await panel.getByLabel('Subject').fill('Rich plans');
    const editor = panel.locator('.ProseMirror');
    await editor.click();
    await page.keyboard.type('Dinner is ');
    await page.keyboard.press('Control+b');
    await page.keyboard.type('at eight');
    await page.keyboard.press('Control+b');
    await panel.getByRole('button', { name: 'Formatting options' }).click();
    await panel.getByRole('button', { name: 'Text color' }).click();
    await panel.getByRole('button', { name: 'Red', exact: true }).click();
    // The palette hands the focus back to the editor once it has closed; a key typed before lands elsewhere.
    await page.waitForFunction(() => document.activeElement?.closest('.ProseMirror') != null);
    await page.keyboard.type(' sharp');
    await page.screenshot({ path: `${shots}/compose-rich.png` });
    await page.keyboard.press('Control+Enter');
    await panel.waitFor({ state: 'detached' });
    const rich = await delivered(fake, 'cy@example.com', 'Rich plans');
    // HTML with its plain-text alternative, the text part first.
    assert.match(rich.raw, /multipart\/alternative/);
    assert.match(rich.raw, /text\/plain[\s\S]*Dinner is at eight sharp[\s\S]*text\/html[\s\S]*<strong>at eight<\/strong><span style="color: (#EF4444|rgb\(239, 68, 68\));?"> sharp/);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the emoji picker works offline: its catalogue and glyphs come from the page, no request leaves the machine', async () => {
    const { context, page, errors } = await openApp();
    const foreign = [];
    await context.route(
      // The fake Gmail answers the inbox's own polling, and the local model probe stays on this machine;
      // nothing else may leave it.
      (url) => !['127.0.0.1', 'localhost', 'gmail.googleapis.com', 'graph.microsoft.com'].includes(url.hostname),
      (route) => {
        // The server copies of settings and contacts go to the product's server by design: it gives none here.
        const url = new URL(route.request().url());
        if (url.hostname === 'api.dorv.io' && /^\/(auth\/device-token|sync\/)/.test(url.pathname)) {
          return route.fulfill({ status: 200, contentType: 'application/json', body: '{}' });
        }
        foreign.push(url.href);
        return route.abort();
      },
    );
    await page.getByRole('button', { name: 'Compose', exact: true }).click();
    const panel = page.getByRole('complementary', { name: 'New Message' });
    await panel.getByLabel('Message body').fill('Well done ');
    await panel.getByRole('button', { name: 'Insert emoji' }).click();
    const picker = panel.getByRole('dialog', { name: 'Emoji picker' });
    // The search field has the focus; native glyphs eight to a line, found by label or tag.
    await page.keyboard.type('party');
    await picker.getByRole('group', { name: 'Search results' }).getByRole('button', { name: 'party popper' }).click();
    await picker.waitFor({ state: 'detached' });
    assert.match(await panel.getByLabel('Message body').inputValue(), /^Well done 🎉/);
    await panel.getByRole('button', { name: 'Insert emoji' }).click();
    await picker.getByRole('tab', { name: 'Animals & nature' }).click();
    await picker.getByRole('button', { name: 'dog face' }).waitFor();
    await page.screenshot({ path: `${shots}/compose-emoji.png` });
    await page.keyboard.press('Escape');
    await picker.waitFor({ state: 'detached' });
    await panel.waitFor();
    assert.deepEqual(foreign, []);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the settings page shows every section and keeps the compose editor choice', async () => {
    const { context, page, errors } = await openApp();
    await page.goto('/app/settings');
    for (const name of ['Profile', 'Connected Accounts', 'Security Tier', 'Preferences', 'Email Signature', 'Security Log', 'Account', 'Danger Zone'])
      await page.getByRole('region', { name, exact: true }).waitFor();
    await page.getByLabel('Compose editor').selectOption('rich');
    await page.screenshot({ path: `${shots}/settings.png`, fullPage: true });
    await page.getByRole('button', { name: 'Close settings' }).click();
    await page.getByRole('button', { name: 'Compose', exact: true }).click();
    await page.locator('.ProseMirror').waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });
});
