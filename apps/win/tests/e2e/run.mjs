// Browser tests of the built page (dist/) in Debian's Chromium, served on 127.0.0.1 by a static server.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { startFakeModelServer } from '../fakes/fake-model-server.mjs';
import { answerEmptyMailboxes, appDir, collectPageErrors, installFakeBridge, launchChromium } from './chromium-setup.mjs';
import { startFakeServer } from './fake-server.mjs';
import { buildPageWith } from './page-build.mjs';
import { startFakeProviders } from './fake-providers.mjs';
import './mail-journey.mjs';
import { startStaticServer } from './static-server.mjs';
// The local AI journeys, each under the egress guard, run in the same process with their own browser.
import './ai-journeys.mjs';

const dist = `${appDir}dist`;

assert.ok(existsSync(`${dist}/index.html`), 'build the page first (npm run build)');

let browser;
let server;
let providers;
let modelServer;

before(async () => {
  server = await startStaticServer(dist);
  // A signed-in page polls its providers: Gmail and Graph are the fake ones, with the fixture's mailbox.
  providers = await startFakeProviders();
  await providers.addAccount('outlook', 'ann@example.com', 'at');
  // The application frame checks for a local model server; the desktop journeys give it the managed one.
  modelServer = await startFakeModelServer();
  connected.answers.get_managed_ollama_port = modelServer.port;
  browser = await launchChromium();
});
after(async () => {
  await browser?.close();
  await server?.close();
  await modelServer?.close();
  await providers?.close();
});

/** A fresh profile; with `bridge` the page runs in the desktop setting against a recording fake bridge. */
async function openPage({ bridge, colorScheme = 'light', origin = server.origin } = {}) {
  const context = await browser.newContext({ colorScheme, baseURL: origin, serviceWorkers: bridge ? 'block' : 'allow' });
  if (bridge) await providers.route(context);
  if (bridge) await installFakeBridge(context, bridge);
  if (bridge) await answerEmptyMailboxes(context);
  // The product's server gives this page no device token, so its server copies stay idle.
  if (bridge) await context.route(/^https:\/\/api\.dorv\.io\//, (route) => route.fulfill({ status: 200, contentType: 'application/json', body: '{}' }));
  const page = await context.newPage();
  const errors = collectPageErrors(page);
  // Client routes come back as index.html with status 404, as from the desktop program's server; any other
  // missing file, script error or refused request is a fault.
  page.on('console', (m) => m.type() === 'error' && !m.text().includes('status of 404') && errors.push(m.text()));
  page.on('response', (r) => r.status() === 404 && r.request().resourceType() !== 'document' && errors.push(`404 ${r.url()}`));
  return { context, page, errors };
}

const path = (page) => new URL(page.url()).pathname;
const heading = (page, name) => page.getByRole('heading', { name, exact: true });

const connected = {
  answers: {
    get_connected_providers: [{ provider: 'outlook', email: 'ann@example.com' }],
    refresh_oauth_token: { provider: 'outlook', email: 'ann@example.com', expiresAt: Date.now() + 3_600_000, isValid: true, accessToken: 'at', refreshToken: 'rt' },
    set_storage_cap: null,
    'plugin:shell|open': null,
  },
};

describe('browser setting', () => {
  test('routes: landing, /app to /download, sign-in redirect, admin guard, not found', async () => {
    const { context, page, errors } = await openPage();
    await page.goto('/');
    await page.getByRole('link', { name: 'Or try the web demo' }).waitFor();
    for (const [from, to, title] of [
      ['/app', '/download', 'Download Dorv'],
      ['/app/settings', '/download', 'Download Dorv'],
      ['/signin', '/demo', 'Get started'],
      ['/admin/users', '/download', 'Download Dorv'],
    ]) {
      await page.goto(from);
      await heading(page, title).waitFor();
      assert.equal(path(page), to, `${from} ends on ${to}`);
    }
    await page.goto('/no/such/page');
    await heading(page, 'Page not found').waitFor();
    // Its dark ground covers the whole window, not a column on a white page.
    const box = await page.locator('main.not-found').boundingBox();
    const view = page.viewportSize();
    assert.deepEqual([box.x, box.y, box.width, box.height], [0, 0, view.width, view.height]);
    await page.getByRole('link', { name: 'Back to home' }).click();
    await page.getByRole('link', { name: 'Or try the web demo' }).waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('asks no host but its own while starting (fonts are self-hosted)', async () => {
    const { context, page } = await openPage();
    const foreign = [];
    page.on('request', (r) => {
      if (!r.url().startsWith(server.origin)) foreign.push(r.url());
    });
    await page.goto('/');
    await page.waitForLoadState('networkidle');
    const fontsLoaded = await page.evaluate(async () => (await document.fonts.ready, [...document.fonts].some((f) => f.family.includes('Outfit') && f.status === 'loaded')));
    assert.deepEqual(foreign, []);
    assert.equal(fontsLoaded, true);
    await context.close();
  });

  test('dark mode follows the system colour scheme, also when it changes', async () => {
    const { context, page } = await openPage({ colorScheme: 'dark' });
    await page.goto('/');
    await page.waitForFunction(() => document.documentElement.classList.contains('dark'));
    await page.emulateMedia({ colorScheme: 'light' });
    await page.waitForFunction(() => !document.documentElement.classList.contains('dark'));
    await context.close();
  });

  test('service worker: a visited page loads offline, an unvisited one answers 503 "Offline"', async () => {
    const own = await startStaticServer(dist);
    const { context, page } = await openPage({ origin: own.origin });
    await page.goto('/');
    await page.evaluate(() => navigator.serviceWorker.ready);
    await page.reload();
    await page.waitForFunction(() => navigator.serviceWorker.controller !== null);
    await page.getByRole('link', { name: 'Or try the web demo' }).waitFor();
    const asset = await page.evaluate(() => document.querySelector('script[type="module"]').getAttribute('src'));
    assert.ok(await page.evaluate(async (a) => Boolean(await caches.match(a)), asset), 'entry bundle cached');
    await own.close();

    await page.reload();
    await page.getByRole('link', { name: 'Or try the web demo' }).waitFor();
    const response = await page.goto('/docs/never-visited');
    assert.equal(response.status(), 503);
    assert.equal(await page.textContent('body'), 'Offline');
    const cachedIndex = await page.evaluate(async () => (await caches.open('dorv-shell-v2')).match('/index.html').then((r) => r?.status));
    assert.equal(cachedIndex, 200);
    await context.close();
  });
});

describe('desktop setting (fake bridge)', () => {
  test('without accounts: "/" leads to the sign-in page and /app to /demo', async () => {
    const { context, page } = await openPage({ bridge: { answers: { get_connected_providers: [], set_storage_cap: null }, announce: { 'accounts:ready': 0 } } });
    await page.goto('/');
    await heading(page, 'Get started').waitFor();
    assert.equal(path(page), '/demo');
    for (const from of ['/app/contacts', '/admin/audit']) {
      await page.goto(from);
      await heading(page, 'Get started').waitFor();
      assert.equal(path(page), '/demo', `${from} ends on /demo`);
    }
    await context.close();
  });

  test('the guard shows a spinner until the restore ends, then the application', async () => {
    const { context, page, errors } = await openPage({ bridge: { ...connected, delays: { get_connected_providers: 1_500 } } });
    await page.goto('/app');
    await page.getByRole('status', { name: 'Loading' }).waitFor();
    await heading(page, 'Inbox').waitFor();
    assert.equal(await page.evaluate(() => document.body.classList.contains('app-shell')), true);
    assert.equal(await page.locator('.app-layout').getAttribute('data-provider'), 'outlook');
    const calls = await page.evaluate(() => window.__fakeBridge.calls.map((c) => [c.cmd, c.args]));
    assert.deepEqual(calls.slice(0, 2), [['get_connected_providers', {}], ['refresh_oauth_token', { provider: 'outlook', email: 'ann@example.com' }]]);
    await page.getByRole('button', { name: 'More' }).click();
    await page.getByRole('link', { name: 'Contacts' }).click();
    await heading(page, 'Contacts').waitFor();
    await page.goto('/app/thread/abc');
    await page.getByText('Thread not found').waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('shell events: menu and navigation events move the page; foreign paths are refused', async () => {
    const { context, page } = await openPage({ bridge: connected });
    await page.goto('/app');
    await heading(page, 'Inbox').waitFor();
    await page.waitForFunction(() => window.__fakeBridge.listenerCount('app:navigate') === 1);
    await page.evaluate(() => window.__fakeBridge.emit('app:navigate', '//evil.example/phish'));
    await page.evaluate(() => window.__fakeBridge.emit('app:navigate', 'https://evil.example/'));
    assert.equal(path(page), '/app');
    await page.evaluate(() => window.__fakeBridge.emit('menu:about', null));
    await heading(page, 'Dorv').waitFor();
    await page.goto('/app');
    await heading(page, 'Inbox').waitFor();
    await page.waitForFunction(() => window.__fakeBridge.listenerCount('menu:new-message') === 1);
    await page.evaluate(() => window.__fakeBridge.emit('menu:new-message', null));
    await page.getByRole('complementary', { name: 'New message' }).waitFor();
    await page.evaluate(() => window.__fakeBridge.emit('oauth:token-revoked', { provider: 'outlook', email: 'ann@example.com' }));
    await page.getByText('Session expired for ann@example.com. Please reconnect.').waitFor();
    await page.evaluate(() => window.__fakeBridge.emit('app:navigate', '/app/filters'));
    await heading(page, 'Filters').waitFor();
    // The layout holds the subscriptions: the menu works on every page, and one listener stays.
    assert.equal(await page.evaluate(() => window.__fakeBridge.listenerCount('app:navigate')), 1);
    await page.evaluate(() => window.__fakeBridge.emit('menu:open-settings', null));
    await heading(page, 'Settings').waitFor();
    await context.close();
  });

  test('a page that fails to load shows the page error boundary while the layout stays usable', async () => {
    const { context, page } = await openPage({ bridge: connected });
    await page.goto('/app');
    await heading(page, 'Inbox').waitFor();
    // Only the page's own chunk fails: code the frame shares with the contacts feature is already loaded.
    await page.route('**/assets/contacts-*.js', (route) => route.abort());
    await page.getByRole('button', { name: 'More' }).click();
    await page.getByRole('link', { name: 'Contacts' }).click();
    await page.getByRole('heading', { name: 'Something went wrong' }).waitFor();
    await page.getByText('This page encountered an error. Try refreshing, or navigate to another section.').waitFor();
    await page.getByRole('link', { name: 'Settings' }).click();
    await heading(page, 'Settings').waitFor();
    await context.close();
  });

  test('keyboard shortcuts: Ctrl+, settings, Ctrl+K search, "c" compose, typing in a field is left alone', async () => {
    const { context, page } = await openPage({ bridge: connected });
    await page.goto('/app');
    await heading(page, 'Inbox').waitFor();
    await page.keyboard.press('Control+,');
    await heading(page, 'Settings').waitFor();
    await page.keyboard.press('Control+k');
    await heading(page, 'Find anything').waitFor();
    await page.keyboard.press('c');
    await page.getByRole('complementary', { name: 'New message' }).waitFor();
    await page.getByRole('button', { name: 'Close' }).click();
    await page.evaluate(() => {
      const input = document.createElement('input');
      input.id = 'probe';
      document.body.append(input);
      input.focus();
    });
    await page.keyboard.press('c');
    assert.equal(await page.getByRole('complementary', { name: 'New message' }).count(), 0);
    assert.equal(await page.inputValue('#probe'), 'c');
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.activeElement?.id ?? ''), '');
    await context.close();
  });
});

/** Every text kept in the page's IndexedDB databases, session storage and local storage. */
async function everythingStored(page) {
  return page.evaluate(async () => {
    const out = [JSON.stringify({ ...sessionStorage }), JSON.stringify({ ...localStorage })];
    for (const { name } of await indexedDB.databases()) {
      const db = await new Promise((ok, fail) => Object.assign(indexedDB.open(name), { onsuccess: (e) => ok(e.target.result), onerror: fail }));
      for (const store of db.objectStoreNames) {
        const all = await new Promise((ok) => Object.assign(db.transaction(store).objectStore(store).getAll(), { onsuccess: (e) => ok(e.target.result) }));
        out.push(`${name}/${store}: ${JSON.stringify(all)}`);
      }
      db.close();
    }
    return out.join('\n');
  });
}

describe('sign-in', () => {
  const token = { provider: 'gmail', accountEmail: 'ann@example.com', accessToken: 'at-desktop', refreshToken: 'rt-desktop-secret', expiresAt: Date.now() + 3_600_000, scope: 'openid' };
  const noAccounts = { get_connected_providers: [], set_storage_cap: null, 'plugin:shell|open': null, refresh_oauth_token: { provider: 'gmail', email: 'ann@example.com', expiresAt: Date.now() + 3_600_000, isValid: true, accessToken: 'at2', refreshToken: '' } };

  test('desktop: "Google" runs the native flow, lands on /app with the account, and keeps no refresh token in the page', async () => {
    const { context, page, errors } = await openPage({ bridge: { answers: { ...noAccounts, start_oauth: { ok: true, token, message: null } }, delays: { start_oauth: 500 }, announce: { 'accounts:ready': 0 } } });
    await page.goto('/demo');
    await page.getByRole('button', { name: 'Sign in with Google' }).click();
    await page.getByRole('heading', { name: 'Connecting to Google...' }).waitFor();
    await page.locator('[aria-label="Connected accounts"]').getByText('ann@example.com').waitFor();
    assert.equal(path(page), '/app');
    const calls = await page.evaluate(() => window.__fakeBridge.calls.filter((c) => c.cmd === 'start_oauth').map((c) => c.args));
    assert.deepEqual(calls, [{ provider: 'gmail' }]);
    await page.reload();
    await page.locator('[aria-label="Connected accounts"]').getByText('ann@example.com').waitFor();
    const stored = await everythingStored(page);
    assert.ok(stored.includes('ann@example.com'), 'the connected address is kept');
    assert.ok(!stored.includes('rt-desktop-secret') && !stored.includes('at-desktop'), 'no token in any browser storage');
    // Outside services (the product server's analytics, a model server) are not reachable here: not this test's concern.
    assert.deepEqual(errors.filter((e) => !e.startsWith('Failed to load resource: net::')), []);
    await context.close();
  });

  test('desktop: a cancelled flow shows the provider\'s text; Cancel returns to the buttons', async () => {
    const { context, page } = await openPage({ bridge: { answers: { ...noAccounts, start_oauth: { ok: false, token: null, message: 'OAuth flow cancelled by user' } }, delays: { start_oauth: 300 }, announce: { 'accounts:ready': 0 } } });
    await page.goto('/demo');
    await page.getByRole('button', { name: 'Sign in with Microsoft' }).click();
    await page.getByRole('alert').getByText('Microsoft sign-in was cancelled. Try again.').waitFor();
    await page.getByRole('button', { name: 'Sign in with Google' }).click();
    await page.getByRole('button', { name: 'Cancel' }).click();
    await heading(page, 'Get started').waitFor();
    assert.equal(await page.getByRole('alert').count(), 0);
    await page.waitForTimeout(600);
    assert.equal(await page.getByRole('alert').count(), 0, 'a cancelled attempt shows no error when it fails later');
    await context.close();
  });

  test('browser: the redirect road against the fake server connects the account and stores its token only encrypted', async (t) => {
    const fake = await startFakeServer();
    if (!fake) return t.skip('build/dorv-fake-providers is not built');
    t.after(() => fake.close());
    const dir = await buildPageWith({
      VITE_SERVER_URL: fake.url,
      VITE_GOOGLE_AUTH_URL: `${fake.url}/o/oauth2/v2/auth`,
      VITE_GMAIL_CLIENT_ID: 'fake-gmail-client.apps.googleusercontent.test',
    });
    const own = await startStaticServer(dir);
    t.after(() => own.close());
    const { context, page } = await openPage({ origin: own.origin });
    const visited = [];
    page.on('framenavigated', (f) => f === page.mainFrame() && visited.push(new URL(f.url()).pathname));
    await page.goto('/demo');
    const policy = await page.getAttribute('meta[http-equiv="Content-Security-Policy"]', 'content');
    assert.ok(policy.includes(`${fake.url} `) || policy.includes(`${fake.url};`), 'the security policy names the configured server');
    await page.getByRole('button', { name: 'Sign in with Google' }).click();
    await heading(page, 'Download Dorv').waitFor();
    // The consent page answered with a redirect to the callback, which went on to /app (and in a browser /download).
    assert.deepEqual(visited.slice(-3), ['/auth/callback', '/app', '/download']);
    const requests = (await fake.requests()).map((r) => `${r.method} ${r.path}`);
    for (const r of ['POST /oauth/pkce/store', 'GET /o/oauth2/v2/auth', 'POST /oauth/pkce/retrieve', 'POST /oauth/gmail/token']) assert.ok(requests.includes(r), r);
    const stored = await everythingStored(page);
    assert.match(stored, /session:gmail:user@gmail\.test/);
    assert.doesNotMatch(stored, /fake-refresh/);
    assert.deepEqual(JSON.parse(await page.evaluate(() => sessionStorage.getItem('dorv_connected_accounts'))), [{ provider: 'gmail', email: 'user@gmail.test', displayName: 'Gmail User' }]);
    await context.close();
  });
});

test('the split command-line tool rebuilds what it split', () => {
  const cli = `${appDir}scripts/share-cli.mjs`;
  const run = (input) => JSON.parse(execFileSync('node', [cli], { input: JSON.stringify(input) }).toString());
  const plaintext = [...Buffer.from('cross-check me')];
  const split = run({ op: 'split', plaintext, n: 5, k: 3 });
  const picked = [4, 0, 2];
  const rebuilt = run({ op: 'reconstruct', shares: picked.map((i) => split.shares[i]), indices: picked, n: 5, k: 3, hmacKey: split.hmac_key, hmacSignature: split.hmac_signature });
  assert.deepEqual(rebuilt, { plaintext });
});
import './inbox-views.mjs';
import './search-journey.mjs';
import './contacts-journey.mjs';
import './filters-journey.mjs';
import './compose-journey.mjs';
