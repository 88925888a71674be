// A window whose page was built for the fake: its security policy names the fake, and the page reaches it.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { missingForJourneys, startDorv } from '../harness/dorv-window.mjs';

test('the window can show a page built for the fake server, and its policy follows', { skip: missingForJourneys() ?? false, timeout: 240_000 }, async (t) => {
  const app = await startDorv({ page: true });
  t.after(() => app.stop());
  const { driver, fake } = app;
  await driver.waitForText('h1', 'Get started');
  const policy = await driver.execute('return document.querySelector(\'meta[http-equiv="Content-Security-Policy"]\').content;');
  assert.match(policy, new RegExp(`connect-src [^;]*${fake.url.replace(/[.:/]/g, '\\$&')}`));
  assert.doesNotMatch(policy, /api\.dorv\.io/);
  const answer = await driver.execute('return fetch(arguments[0]).then((r) => r.json());', [`${fake.url}/auth/sso/session`]);
  assert.deepEqual(answer, { authenticated: false });
});
