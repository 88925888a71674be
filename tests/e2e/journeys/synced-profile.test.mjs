// A second installation: another one already left an encrypted profile copy at the fake product server (sealed
// here with the stored format's own recipe under the primary address, the key every installation uses without a
// sync passphrase). Signing in to the window picks it up: the contact and the signature come back, and the
// settings say plainly what the server could read. The header's live search and advanced panel are looked at too.
import assert from 'node:assert/strict';
import { randomBytes, webcrypto } from 'node:crypto';
import { test } from 'node:test';
import { missingForJourneys, withDorv } from '../harness/dorv-window.mjs';
import { saveScreenshot } from '../harness/screenshots.mjs';
import { signInFromStart } from '../harness/window-steps.mjs';

const PRIMARY = 'user@gmail.test';
const SIGNATURE = '— Sent from my other computer';

/** Base64 of the JSON text of {iv, ciphertext, salt}: AES-256-GCM under PBKDF2-SHA-256 (600,000 rounds) of `material`. */
async function seal(value, material) {
  const { subtle } = webcrypto;
  const salt = randomBytes(16);
  const iv = randomBytes(12);
  const base = await subtle.importKey('raw', new TextEncoder().encode(material), 'PBKDF2', false, ['deriveKey']);
  const key = await subtle.deriveKey({ name: 'PBKDF2', hash: 'SHA-256', salt, iterations: 600_000 }, base, { name: 'AES-GCM', length: 256 }, false, ['encrypt']);
  const ciphertext = new Uint8Array(await subtle.encrypt({ name: 'AES-GCM', iv }, key, new TextEncoder().encode(JSON.stringify(value))));
  return Buffer.from(JSON.stringify({ iv: [...iv], ciphertext: [...ciphertext], salt: [...salt] })).toString('base64');
}

/** What the other installation uploaded: the profile, whose plaintext is its JSON text as a JSON string. */
async function uploadOtherInstallsProfile(fakeUrl) {
  const refreshed = await (await fetch(`${fakeUrl}/oauth/gmail/refresh`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ refresh_token: 'fake-refresh-gmail' }) })).json();
  const device = await (await fetch(`${fakeUrl}/auth/device-token`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ email: PRIMARY, provider: 'gmail', accessToken: refreshed.access_token }) })).json();
  const profile = {
    contacts: [{ name: 'Bo Lane', channels: [{ provider: 'gmail', email: 'bo@example.com' }, { provider: 'outlook', email: 'bo@outlook.com' }], securityTier: 'blue', isEnterprise: false }],
    settings: { signature: SIGNATURE, undoSendDelayMs: 10_000 },
    providers: [{ provider: 'gmail', email: PRIMARY }, { provider: 'outlook', email: 'user@outlook.test' }],
    drafts: [],
    exportedAt: Date.now(),
  };
  const put = await fetch(`${fakeUrl}/sync/profile`, {
    method: 'PUT',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${device.deviceToken}` },
    body: JSON.stringify({ encryptedBlob: await seal(JSON.stringify(profile), PRIMARY), version: 1 }),
  });
  assert.equal(put.status, 200);
}

/** A screenshot once the window has painted what the page just changed. */
async function shot(driver, name) {
  await new Promise((r) => setTimeout(r, 500));
  await saveScreenshot(driver, name);
}

const go = (driver, path) => driver.execute("history.pushState({}, '', arguments[0]); dispatchEvent(new PopStateEvent('popstate'));", [path]);

test('a second installation picks up the synced profile at sign-in', { skip: missingForJourneys() ?? false, timeout: 300_000 }, () =>
  withDorv({ page: true }, async ({ driver, fake }) => {
    await uploadOtherInstallsProfile(fake.url);
    await signInFromStart(driver, 'Google');

    await go(driver, '/app/contacts');
    await driver.waitForText('li[aria-label="Bo Lane"]', 'Secured', 60_000);
    await shot(driver, 'synced-profile-contacts');

    await go(driver, '/app/settings');
    await driver.waitFor('the synced signature', async () => driver.execute('return document.querySelector(\'textarea[aria-label="Email signature"]\')?.value === arguments[0];', [SIGNATURE]));
    const section = await driver.texts('section[aria-label="Sync passphrase"]');
    assert.match(section.join(' '), /the server could read these copies/);
    assert.doesNotMatch(section.join(' '), /only sees ciphertext/);
    await driver.execute("document.querySelector('section[aria-label=\"Sync passphrase\"]').scrollIntoView();");
    await shot(driver, 'synced-profile-settings');

    // Back in the inbox once the first sync has listed mail, the header's live search counts what it finds.
    await go(driver, '/app');
    await driver.waitFor('the synced mail listed', async () => (await driver.find('css selector', 'main [data-message-id^="reg-gmail-"]')).length > 0, 120_000);
    const field = (await driver.find('css selector', 'input[aria-label="Search messages or ask Lumo"]'))[0];
    // A word of the synced mail: a word on its own counts as a term (only framing words beside others are skipped).
    await driver.type(field, 'invoice');
    await driver.waitFor('a live result count', async () => (await driver.texts('form[role="search"] [role="status"]')).some((t) => / results?$/.test(t)), 60_000);
    await driver.click((await driver.find('css selector', 'button[aria-label="Show search options"]'))[0]);
    await driver.waitFor('the advanced-search panel', async () => (await driver.find('css selector', 'div[role="dialog"][aria-label="Advanced search"]')).length === 1);
    await shot(driver, 'header-search-advanced');

    // Escape closes the panel; the people the synced mail came from are suggested as contacts.
    await driver.type(field, '\uE00C');
    await driver.waitFor('the panel closed', async () => (await driver.find('css selector', 'div[role="dialog"][aria-label="Advanced search"]')).length === 0);
    await go(driver, '/app/contacts');
    await driver.waitFor('suggested contacts from the mail', async () => (await driver.texts('section h2')).some((t) => /^Suggested \(\d+\)$/.test(t)), 60_000);
    await shot(driver, 'contacts-suggested');

    // The Google address book: saved connections and other contacts, read at the build's People address.
    await driver.click((await driver.find('xpath', "//button[normalize-space()='Import from Gmail']"))[0]);
    await driver.waitForText('[role="dialog"]', 'carol@example.com', 60_000);
    const listed = (await driver.texts('[role="dialog"]')).join(' ');
    for (const name of ['Alice Martin', 'Bob Stone']) assert.match(listed, new RegExp(name));
    await shot(driver, 'contacts-import');
  }),
);
