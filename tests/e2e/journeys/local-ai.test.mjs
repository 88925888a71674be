// Local AI in the real window: the program starts the managed model server (here the fake one, installed
// where the program keeps its runtime), the settings panel walks from "no model" through the pull to
// "connected", and the assistant answers a question about the mail the poller synced, from that server.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { Socket } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { missingForJourneys, startDorv } from '../harness/dorv-window.mjs';
import { saveScreenshot } from '../harness/screenshots.mjs';
import { clickText, clickXpath, signInFromStart } from '../harness/window-steps.mjs';

const missing = missingForJourneys();
const FAKE_MODEL_CLI = resolve(fileURLToPath(new URL('../../../apps/win/tests/fakes/fake-model-server-cli.mjs', import.meta.url)));

/** The managed runtime's place under the data folder's parent, holding a launcher of the fake model server. */
function installFakeRuntime(home) {
  const bin = join(home, 'data', 'com.dorv.app', 'ollama', 'bin');
  mkdirSync(bin, { recursive: true });
  writeFileSync(join(bin, 'ollama'), `#!/bin/sh\nexec '${process.execPath}' '${FAKE_MODEL_CLI}' "$@"\n`);
  chmodSync(join(bin, 'ollama'), 0o755);
}

/**
 * Five free ports in a row for the managed server (DORV_OLLAMA_FIRST_PORT): the program's own range
 * (11435-11439) may be in use by another test run on this machine, whose server it would then reuse.
 */
async function freePortRange() {
  for (let attempt = 0; attempt < 50; attempt++) {
    const first = 20_000 + Math.floor(Math.random() * 40_000);
    const taken = await Promise.all([0, 1, 2, 3, 4].map((i) => listening(first + i)));
    if (!taken.some(Boolean)) return first;
  }
  throw new Error('no five free ports in a row');
}

function listening(port) {
  return new Promise((r) => {
    const socket = new Socket();
    socket.once('connect', () => (socket.destroy(), r(true)));
    socket.once('error', () => r(false));
    socket.connect(port, '127.0.0.1');
  });
}

test('local AI in the window: managed model server, set-up panel states, an answer about synced mail', { skip: missing ?? false, timeout: 300_000 }, async (t) => {
  let app;
  const logDir = mkdtempSync(join(tmpdir(), 'dorv-model-'));
  t.after(async () => {
    await app?.stop();
    rmSync(logDir, { recursive: true, force: true });
  });
  const modelLog = join(logDir, 'requests.jsonl');
  app = await startDorv({
    page: true,
    prepare: installFakeRuntime,
    env: { DORV_OLLAMA_FIRST_PORT: String(await freePortRange()), FAKE_MODEL_LOG: modelLog, FAKE_MODEL_MODELS: '', FAKE_MODEL_CHUNK_PAUSE_MS: '40' },
  });
  const { driver, fake } = app;
  const requests = () => (existsSync(modelLog) ? readFileSync(modelLog, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []);

  await signInFromStart(driver, 'Google');
  await driver.waitFor('the poller reading the mailbox', async () => (await fake.requests()).some((r) => r.path.startsWith('/gmail/v1/users/me/messages/') && r.authorized), 60_000);
  await driver.waitForText('main', 'Alice Martin', 60_000);
  await saveScreenshot(driver, 'ai-inbox');

  const panel = 'section[aria-label="Ollama (on-device AI)"]';
  await clickXpath(driver, '//a[@href="/app/settings"]');
  await driver.waitForText(panel, 'Ollama found but no AI model installed', 90_000);
  await saveScreenshot(driver, 'ai-no-model');
  assert.ok(requests().some((r) => r.path === '/api/tags'), 'the status check asked the managed server');

  await clickText(driver, 'Download Model');
  await driver.waitForText(panel, 'Downloading...');
  await driver.waitForText(panel, 'Ollama connected · qwen3.5:4b', 60_000);
  await saveScreenshot(driver, 'ai-connected');
  assert.deepEqual(requests().filter((r) => r.path === '/api/pull').map((r) => r.body), [{ name: 'qwen3.5:4b', stream: true }]);

  const [toggle] = await driver.find('css selector', 'input[role="switch"]');
  await driver.click(toggle);
  await clickText(driver, 'Accept & Enable');

  await clickXpath(driver, '//a[@href="/app/search"]');
  const [field] = await driver.waitFor('the question field', async () => {
    const found = await driver.find('css selector', 'input[aria-label="Ask Lumo"]');
    return found.length ? found : null;
  });
  await driver.type(field, 'what did Alice say');
  // The first sync may still be storing the mailbox: a user who finds nothing yet asks again.
  const answer = await driver.waitFor('an answer about Alice\'s mail', async () => {
    await clickText(driver, 'Ask');
    const text = await driver.waitFor('a finished answer', () =>
      driver.execute('const a = document.querySelector(\'article[aria-label="Lumo answer"][aria-busy="false"]\'); return a ? a.textContent : null;'),
    60_000);
    if (text.includes('No matching messages found.')) {
      await clickText(driver, 'Clear');
      await driver.type((await driver.find('css selector', 'input[aria-label="Ask Lumo"]'))[0], 'what did Alice say');
      await new Promise((r) => setTimeout(r, 1_000));
      return null;
    }
    return text;
  }, 90_000);
  assert.match(answer, /^The latest message from Alice Martin is about your question\./);
  await saveScreenshot(driver, 'ai-answer');
  const asked = requests().filter((r) => r.path === '/v1/chat/completions');
  assert.ok(asked.length >= 1);
  assert.match(asked[0].body.messages[1].content, /^Question: what did Alice say\n\nEmails:\nFrom: Alice Martin/);
  assert.ok(!(await fake.requests()).some((r) => r.path.startsWith('/lumo')), 'a mail question never reaches the product server');
});
