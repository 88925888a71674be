// What the Chromium tests of the page share: Debian's Chromium started headless, and a fresh profile that runs
// the built page in the desktop setting (the recording fake bridge stands in for the shell) with its script
// errors collected.
import { readFileSync } from 'node:fs';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startStaticServer } from './static-server.mjs';

/** The page's folder (apps/win/), with dist/ and build/ below it. */
export const appDir = fileURLToPath(new URL('../../', import.meta.url));

const fakeBridgeScript = readFileSync(new URL('./fake-bridge.js', import.meta.url), 'utf8');
const CHROMIUM = process.env.CHROMIUM_PATH ?? '/usr/bin/chromium';
const FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'];

export const launchChromium = () => chromium.launch({ executablePath: CHROMIUM, args: FLAGS });

/** Every page of `context` finds the fake bridge before its own scripts run, answering as `config` says (fake-bridge.js). */
export const installFakeBridge = (context, config) => context.addInitScript(`window.__FAKE_BRIDGE_CONFIG__ = ${JSON.stringify(config)};\n${fakeBridgeScript}`);

/** The inbox polls the connected accounts' providers: here they answer with empty mailboxes. */
export const answerEmptyMailboxes = (context) =>
  context.route(/^https:\/\/(gmail\.googleapis\.com|graph\.microsoft\.com)\//, (route) => route.fulfill({ status: 200, contentType: 'application/json', body: '{}' }));

/** The script errors `page` throws from now on, gathered in the returned list. */
export function collectPageErrors(page) {
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  return errors;
}

/**
 * Bridge answers for one connected Gmail account whose native store holds no mail yet; `answers` adds or
 * replaces commands, `rest` (errors, delays, announce) goes to the fake bridge as it is.
 */
export function gmailAccountBridge({ email = 'me@example.com', accessToken = 'at', answers = {}, ...rest } = {}) {
  return {
    answers: {
      get_connected_providers: [{ provider: 'gmail', email }],
      refresh_oauth_token: { provider: 'gmail', email, expiresAt: Date.now() + 3_600_000, isValid: true, accessToken, refreshToken: 'rt' },
      set_storage_cap: null,
      get_inbox_by_tier: [],
      ...answers,
    },
    ...rest,
  };
}

/**
 * A fresh profile on `origin` in the desktop setting: service workers off, the fake bridge answering as
 * `bridge` says, and the providers' mail APIs answered by `providers` (a fake-providers server) or with empty
 * mailboxes. Returns the context, its page and the page's script errors.
 */
export async function openDesktopPage(browser, { origin, bridge, viewport = { width: 1200, height: 800 }, providers = null }) {
  const context = await browser.newContext({ baseURL: origin, serviceWorkers: 'block', viewport });
  await installFakeBridge(context, bridge);
  await (providers ? providers.route(context) : answerEmptyMailboxes(context));
  const page = await context.newPage();
  return { context, page, errors: collectPageErrors(page) };
}

/**
 * For a suite: the built page (dist/) served on 127.0.0.1 and Chromium, started before its tests and closed
 * after them. `open` takes openDesktopPage's options but the origin.
 */
export function builtPageSuite() {
  let app;
  let browser;
  before(async () => {
    app = await startStaticServer(`${appDir}dist`);
    browser = await launchChromium();
  });
  after(async () => {
    await browser?.close();
    await app?.close();
  });
  return { open: (options) => openDesktopPage(browser, { origin: app.origin, ...options }) };
}

/** The native poller announces `messages` as soon as the inbox listens for them. */
export async function announceNewMessages(page, messages) {
  await page.waitForFunction(() => window.__fakeBridge.listenerCount('sync:new-messages') >= 1);
  await page.evaluate((items) => window.__fakeBridge.emit('sync:new-messages', { messages: items }), messages);
}
