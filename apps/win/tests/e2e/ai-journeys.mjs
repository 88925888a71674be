// Local AI journeys in Chromium, in the desktop setting (recording fake bridge), against the fake model server,
// all under the egress guard: mail text may reach the model server on this machine and nothing else.
import assert from 'node:assert/strict';
import { after, afterEach, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { startFakeModelServer } from '../fakes/fake-model-server.mjs';
import { announceNewMessages, installFakeBridge, launchChromium } from './chromium-setup.mjs';
import { installEgressGuard, MAIL_CANARY } from './egress-guard.mjs';
import { startStaticServer } from './static-server.mjs';

const dist = fileURLToPath(new URL('../../dist', import.meta.url));
const PRODUCT_API = 'https://api.dorv.io';

let browser;
let server;
let model;
const open = [];

/** The fixture mailbox, as the native poller announces it; every message carries the canary. */
const MAILBOX = [
  { id: 'f1', fromName: 'Ann Lee', fromEmail: 'ann@example.com', subject: 'Budget review', snippet: `The budget review moved to Friday ${MAIL_CANARY}`, date: 1_700_000_300_000, isRead: false, isSecure: false },
  { id: 'f2', fromName: 'Bob Stone', fromEmail: 'bob@example.com', subject: 'Contract draft', snippet: `Contract draft attached ${MAIL_CANARY}`, date: 1_700_000_200_000, isRead: false, isSecure: false },
  { id: 'f3', fromName: 'Cat', fromEmail: 'cat@example.com', subject: 'Lunch', snippet: `Pizza on Thursday? ${MAIL_CANARY}`, date: 1_700_000_100_000, isRead: true, isSecure: false },
];

const GMAIL_API = 'https://gmail.googleapis.com';

function bridgeConfig(over = {}) {
  return {
    answers: {
      get_connected_providers: [{ provider: 'gmail', email: 'me@example.com' }],
      refresh_oauth_token: { provider: 'gmail', email: 'me@example.com', expiresAt: Date.now() + 3_600_000, isValid: true, accessToken: 'at', refreshToken: 'rt' },
      set_storage_cap: null,
      get_managed_ollama_port: model.port,
      ...over.answers,
    },
    errors: over.errors ?? {},
    delays: over.delays ?? {},
  };
}

async function openDesktop(bridge, helpAnswers = []) {
  const context = await browser.newContext({ baseURL: server.origin, serviceWorkers: 'block' });
  open.push(context);
  // The inbox polls the connected Gmail account: a stand-in answers with an empty mailbox.
  const guard = await installEgressGuard(context, { remote: [PRODUCT_API, GMAIL_API] });
  await context.route(`${GMAIL_API}/**`, (route) => route.fulfill({ status: 200, contentType: 'application/json', body: '{}' }));
  // Whatever runs on this machine's usual model-server ports (another test run's fake, a real server) stays
  // out of these journeys: to the page, nobody answers there.
  await context.route(/^http:\/\/(?:localhost|127\.0\.0\.1):1143[4-9]\//, (route) => route.abort('connectionrefused'));
  const helpBodies = [];
  await context.route(`${PRODUCT_API}/**`, async (route) => {
    let body = route.request().postData();
    try {
      body = JSON.parse(body);
    } catch {
      // not JSON: kept as sent
    }
    const path = new URL(route.request().url()).pathname;
    // The server copies' own requests (device token, /sync/*) carry no mail; the help service is what is watched.
    if (path.startsWith('/lumo/')) helpBodies.push({ path, body });
    const events = helpAnswers.map((text) => `data: ${JSON.stringify({ text })}\n\n`).join('');
    await route.fulfill({ status: 200, headers: { 'Content-Type': 'text/event-stream', 'Access-Control-Allow-Origin': '*' }, body: events });
  });
  await installFakeBridge(context, bridge);
  const page = await context.newPage();
  return { context, page, guard, helpBodies };
}

// Settings sits in the header, the mail views in the side bar.
const nav = (page, name) => page.getByRole('link', { name, exact: true }).first().click();

/** Opens the inbox and lets the native poller announce the fixture mailbox. */
async function loadMailbox(page) {
  await page.goto('/app');
  await announceNewMessages(page, MAILBOX);
}

/** Turns AI on the way a user does: settings, the switch, the disclosure. */
async function enableAi(page) {
  await nav(page, 'Settings');
  await page.getByText('Ollama connected · qwen3.5:4b').waitFor();
  await page.getByRole('switch', { name: 'Enable AI-powered search' }).click();
  await page.getByRole('dialog', { name: 'Enable AI-Powered Search' }).waitFor();
  await page.getByRole('button', { name: 'Accept & Enable' }).click();
}

describe('local AI in the page (desktop setting, egress guard)', () => {
  before(async () => {
    server = await startStaticServer(dist);
    model = await startFakeModelServer({ chunkPauseMs: 5 });
    browser = await launchChromium();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
    await model?.close();
  });
  afterEach(async () => {
    while (open.length) await open.pop().close();
    model.clearFaults();
    model.setModels([{ name: 'qwen3.5:4b' }]);
    model.log.length = 0;
  });

  test('the egress guard catches a foreign host and mail sent off the machine', async () => {
    const { page, guard } = await openDesktop(bridgeConfig());
    await page.goto('/app');
    // The page's security policy lets images come from any https host: a way out the guard must see.
    await page.evaluate(async (canary) => {
      await new Promise((done) => {
        const img = new Image();
        img.onerror = img.onload = done;
        img.src = 'https://evil.example/pixel.png';
      });
      await fetch('https://api.dorv.io/lumo/chat', { method: 'POST', body: canary }).catch(() => undefined);
    }, MAIL_CANARY);
    assert.equal(guard.violations.length, 2);
    assert.match(guard.violations[0], /no fake: GET https:\/\/evil\.example\/pixel\.png/);
    assert.match(guard.violations[1], /mail content left the machine: POST https:\/\/api\.dorv\.io\/lumo\/chat/);
  });

  test('assistant: a mail question is answered by the local model; a product question sends only its text', async () => {
    model.setReply((kind, body) => (body?.messages?.[0]?.content.startsWith('You are Lumo') ? 'Ann says the budget review moved to Friday.' : 'ok'));
    const { page, guard, helpBodies } = await openDesktop(bridgeConfig(), ['Open Settings, ', 'then Accounts.']);
    await loadMailbox(page);
    await enableAi(page);
    await nav(page, 'Search');
    const field = page.getByRole('textbox', { name: 'Ask Lumo' });
    await field.fill('what did Ann say about the budget review');
    await page.getByRole('button', { name: 'Ask' }).click();
    const answer = page.getByRole('article', { name: 'Lumo answer' });
    await answer.getByText('Ann says the budget review moved to Friday.').waitFor();
    await page.getByRole('list', { name: 'Source messages' }).getByText('Ann Lee — Budget review').waitFor();
    const asked = model.requests('/v1/chat/completions');
    assert.equal(asked.length, 1);
    assert.ok(asked[0].body.messages[1].content.includes(MAIL_CANARY), 'the excerpt went to the local model');

    // A follow-up-shaped product question: the help service gets the raw question, never the earlier answer.
    await field.fill('tell me more: how do I connect my gmail');
    await page.getByRole('button', { name: 'Ask' }).click();
    await answer.getByText('Open Settings, then Accounts.').waitFor();
    assert.deepEqual(helpBodies, [{ path: '/lumo/chat', body: { messages: [{ role: 'user', content: 'tell me more: how do I connect my gmail' }] } }]);

    await page.getByRole('button', { name: 'Voice mode' }).click();
    await page.getByText('Voice mode is not available right now.').waitFor();
    guard.assertClean(assert);
  });

  test('inbox: "Catch me up", a message summary and reply suggestions, all from the local model', async () => {
    model.setReply((kind, body) => {
      if (kind === 'generate') return 'Sounds good\nSee you Friday\nThanks, Ann';
      const user = body?.messages?.[1]?.content ?? '';
      if (user.startsWith('Summarize the 2 most important unread emails')) return 'Ann moved the review; Bob sent a contract.';
      return 'The budget review is now on Friday.';
    });
    const { page, guard } = await openDesktop(bridgeConfig());
    await loadMailbox(page);
    await enableAi(page);
    await page.getByRole('navigation', { name: 'Mailbox' }).getByRole('link', { name: /^Inbox/ }).click();

    await page.getByRole('button', { name: 'Catch me up — AI summary of important unread emails' }).click();
    const digest = page.getByRole('region', { name: 'AI catch me up summary' });
    await digest.getByText('Ann moved the review; Bob sent a contract.').waitFor();
    await digest.getByRole('button', { name: 'Dismiss summary' }).click();
    await digest.waitFor({ state: 'detached' });

    await page.getByText('Ann Lee', { exact: true }).first().click();
    await page.getByRole('button', { name: 'Summarize' }).click();
    await page.getByLabel('AI summary').getByText('The budget review is now on Friday.').waitFor();
    await page.getByRole('button', { name: 'AI Suggest' }).click();
    await page.getByRole('button', { name: 'See you Friday' }).waitFor();

    const prompts = model.log.filter((r) => r.method === 'POST').map((r) => r.body.prompt ?? r.body.messages[1].content);
    assert.ok(prompts.some((p) => p.includes(MAIL_CANARY)), 'mail went to the local model');
    guard.assertClean(assert);
  });

  test('a local server answering 307 to another host gets no mail: the page refuses the redirect', async () => {
    const elsewhere = await startFakeModelServer();
    try {
      model.setFault('/v1/chat/completions', { redirectTo: `${elsewhere.origin}/v1/chat/completions` });
      const { page, guard } = await openDesktop(bridgeConfig());
      await loadMailbox(page);
      await enableAi(page);
      await nav(page, 'Search');
      await page.getByRole('textbox', { name: 'Ask Lumo' }).fill('budget review');
      await page.getByRole('button', { name: 'Ask' }).click();
      await page.getByRole('article', { name: 'Lumo answer' }).getByText('Found 1 matching message(s).').waitFor();
      assert.deepEqual(elsewhere.log, []);
      guard.assertClean(assert);
    } finally {
      await elsewhere.close();
    }
  });

  test('model set-up panel: no model, pulling with progress, ready; a failed pull and its retry', async () => {
    model.setModels([]);
    model.setFault('/api/pull', { status: 500 });
    const { page, guard } = await openDesktop(bridgeConfig());
    await page.goto('/app/settings');
    const panel = page.getByRole('region', { name: 'Ollama (on-device AI)' });
    await panel.getByText('Ollama found but no AI model installed').waitFor();
    await panel.getByText('ollama pull qwen3.5:4b').waitFor();
    await panel.getByRole('button', { name: 'Download Model' }).click();
    await panel.getByText('Download failed').waitFor();
    await panel.getByText('Pull failed with status 500').waitFor();
    model.setFault('/api/pull', { delayMs: 400 });
    model.holdPullAfter(2); // half way: the progress stays on screen until it has been seen
    await panel.getByRole('button', { name: 'Retry' }).click();
    await panel.getByRole('progressbar', { name: 'Model download progress' }).waitFor();
    await panel.getByText(/^Downloading\.\.\. \d+%$/).waitFor();
    model.releasePull();
    await panel.getByText('Ollama connected · qwen3.5:4b').waitFor();
    assert.deepEqual(model.requests('/api/pull').map((r) => r.body), [{ name: 'qwen3.5:4b', stream: true }, { name: 'qwen3.5:4b', stream: true }]);
    guard.assertClean(assert);
  });

  test('model set-up panel: the runtime download shows its share of the bar; without a checksum it says what to do', async () => {
    const { page: downloading } = await openDesktop(
      bridgeConfig({ answers: { get_managed_ollama_port: null, check_managed_ollama: false, download_managed_ollama: null }, delays: { download_managed_ollama: 60_000 } }),
    );
    await downloading.goto('/app/settings');
    await downloading.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.cmd === 'download_managed_ollama'));
    await downloading.evaluate(() => window.__fakeBridge.emit('ollama:download-progress', { percent: 50, status: 'Downloading... 850 / 1700 MB' }));
    await downloading.getByText('Setting up AI engine... 23%').waitFor();
    await downloading.getByText('Downloading... 850 / 1700 MB').waitFor();

    const { page } = await openDesktop(
      bridgeConfig({ answers: { get_managed_ollama_port: null, check_managed_ollama: false }, errors: { download_managed_ollama: 'Download checksum not configured (set DORV_OLLAMA_SHA256)' } }),
    );
    await page.goto('/app/settings');
    await page.getByText('AI engine setup failed').waitFor();
    await page.getByText('This build cannot download the AI engine: no checksum is configured to verify it.').waitFor();
    await page.getByText(/Install Ollama yourself and start it/).waitFor();
  });
});
