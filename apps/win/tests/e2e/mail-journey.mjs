// Split-channel mail end to end in Chromium: the page code of two users against the fake Gmail and Graph.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { appDir, collectPageErrors, launchChromium } from './chromium-setup.mjs';
import { startFakeProviders } from './fake-providers.mjs';
import { buildMailJourneyBundle } from './mail-journey-bundle.mjs';
import { startStaticServer } from './static-server.mjs';

const outDir = `${appDir}build/e2e`;

let browser;
let fake;
let site;

const account = (provider, email, displayName) => ({ provider, email, accessToken: `tok-${email}`, refreshToken: '', expiresAt: 0, ...(displayName ? { displayName } : {}) });
const ann = [account('gmail', 'ann@gmail.com', 'Ann Lee'), account('outlook', 'ann@outlook.com')];
const bob = [account('gmail', 'bob@gmail.com'), account('outlook', 'bob@outlook.com')];
const mallory = [account('gmail', 'mallory@gmail.com')];
const bobContact = { name: 'Bob', channels: bob.map((a) => ({ provider: a.provider, email: a.email })), securityTier: 'blue', isEnterprise: false };

before(async () => {
  await buildMailJourneyBundle(outDir);
  fake = await startFakeProviders();
  for (const a of [...ann, ...bob, ...mallory]) await fake.addAccount(a.provider, a.email, a.accessToken);
  site = await startStaticServer(outDir);
  browser = await launchChromium();
});
after(async () => {
  await browser?.close();
  await site?.close();
  await fake?.close();
});

/** One user's page: a fresh browser profile with the journey bundle loaded. */
async function userPage() {
  const context = await browser.newContext();
  const page = await context.newPage();
  const errors = collectPageErrors(page);
  page.on('console', (msg) => msg.type() === 'error' && errors.push(msg.text()));
  await page.goto(site.origin);
  await page.waitForFunction(() => 'dorvMailJourney' in window, null, { timeout: 10_000 }).catch((e) => {
    throw new Error(`${e.message}: ${errors.join('; ')}`);
  });
  return { context, page, errors };
}

const user = (accounts, displayName = '') => ({ accounts, displayName, mailBase: fake.mailBase });

describe('split-channel mail in Chromium', () => {
  test('Ann (Gmail + Outlook) sends a secure message to Bob; Bob rebuilds it with subject, body and tier', async () => {
    const a = await userPage();
    const sent = await a.page.evaluate(([u, c]) => window.dorvMailJourney.send(u, c, 'Bob <bob@gmail.com>', 'Dinner plans', 'Table for two at eight.\nDon’t tell anyone.'), [user(ann), [bobContact]]);
    assert.equal(sent.result.success, true, JSON.stringify(sent));
    assert.deepEqual(sent.toasts, ['Secure message sent via 2 channels']);
    assert.deepEqual((await fake.mailbox('bob@gmail.com')).map((m) => m.from), ['ann@gmail.com']);
    assert.deepEqual((await fake.mailbox('bob@outlook.com')).map((m) => m.from), ['ann@outlook.com']);

    const b = await userPage();
    const got = await b.page.evaluate((u) => window.dorvMailJourney.receive(u), user(bob));
    assert.deepEqual(got.secure, [
      { subject: 'Dinner plans', snippet: 'Table for two at eight. Don’t tell anyone.', from: 'Ann Lee', tier: 'blue', verified: true, shareFrom: ['ann@gmail.com', 'ann@outlook.com'] },
    ]);
    assert.deepEqual(got.events, []);
    assert.deepEqual([...a.errors, ...b.errors], []);
    await a.context.close();
    await b.context.close();
  });

  test('a share set forged from another From address shows as unverified, without a tier', async () => {
    const m = await userPage();
    const sent = await m.page.evaluate(
      (u) => window.dorvMailJourney.forge(u, { name: 'Ann Lee', email: 'ann@gmail.com' }, ['bob@gmail.com', 'bob@gmail.com'], 'Change of bank details', 'Pay the new account.'),
      user(mallory),
    );
    assert.equal(sent, true);
    const b = await userPage();
    const got = await b.page.evaluate((u) => window.dorvMailJourney.receive(u), user(bob));
    const forged = got.secure.find((s) => s.subject === 'Change of bank details');
    assert.deepEqual(forged, { subject: 'Change of bank details', snippet: 'Pay the new account.', from: 'Ann Lee', tier: null, verified: false, shareFrom: ['mallory@gmail.com'] });
    assert.ok(got.events.includes('reconstruction_anomaly'));
    await m.context.close();
    await b.context.close();
  });
});
