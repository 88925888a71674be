// Steps a person takes in the window, shared by the journeys: find and click by what is on screen, type,
// and the first sign-in from the sign-in page. Every wait is bounded and polls its condition.

/** XPath of a `tag` element whose whole visible text is `text`. */
export const byText = (tag, text) => `//${tag}[normalize-space()=${JSON.stringify(text)}]`;

/** Waits for the first element found by `using`/`value` and answers its id. */
export function element(driver, using, value, timeoutMs = 30_000) {
  return driver.waitFor(`${using} ${value}`, async () => (await driver.find(using, value))[0], timeoutMs);
}

export const css = (driver, selector, timeoutMs) => element(driver, 'css selector', selector, timeoutMs);
export const xpath = (driver, path, timeoutMs) => element(driver, 'xpath', path, timeoutMs);

/** Clicks the first element matching the CSS selector, once it is there. */
export async function clickCss(driver, selector, timeoutMs) {
  await driver.click(await css(driver, selector, timeoutMs));
}

/** Clicks the first element matching the XPath, once it is there. */
export async function clickXpath(driver, path, timeoutMs) {
  await driver.click(await xpath(driver, path, timeoutMs));
}

/** Clicks the `tag` (a button by default) whose visible text is `text`. */
export const clickText = (driver, text, tag = 'button', timeoutMs) => clickXpath(driver, byText(tag, text), timeoutMs);

/** Types `text` into the field matching the CSS selector. */
export async function typeInto(driver, selector, text, timeoutMs) {
  await driver.type(await css(driver, selector, timeoutMs), text);
}

/** The whole text of the page. */
export const pageText = (driver) => driver.execute('return document.body.textContent;');

/**
 * Waits until no sync banner stands above the page. The first sync's "Sync complete" banner leaves three
 * seconds after the sync ends and moves everything below it up by its height: a click aimed at a button in
 * the page just before that lands beside the button.
 */
export const withoutSyncBanner = (driver, timeoutMs = 120_000) =>
  driver.waitFor('the sync banner gone', async () => !(await driver.texts('[role="status"]')).some((t) => /^Sync(ing mailbox| complete)/.test(t.trim())), timeoutMs);

/** Waits until the window shows `path`. */
export const waitForPath = (driver, path, timeoutMs = 60_000) =>
  driver.waitFor(`the page at ${path}`, async () => (await driver.pathname()) === path, timeoutMs);

/**
 * A first start's sign-in: on the sign-in page, "Sign in with `brand`" (Google, Outlook); the stand-in system
 * browser consents, and the window moves on to the inbox.
 */
export async function signInFromStart(driver, brand) {
  await waitForPath(driver, '/demo');
  await driver.waitForText('h1', 'Get started');
  await clickCss(driver, `button[aria-label="Sign in with ${brand}"]`);
  await waitForPath(driver, '/app', 120_000);
}
