// Search in Chromium: the real page (dist/) in the desktop setting against a fake bridge that answers the
// encrypted store's full-text search.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { announceNewMessages, builtPageSuite, gmailAccountBridge } from './chromium-setup.mjs';
import { syncItems } from './inbox-fixtures.mjs';

const OLD_HIT = { id: 'old-1', fromName: 'Zed Archive', fromEmail: 'zed@example.com', subject: 'Archived contract notes', snippet: 'The signed contract from last year.', date: Date.UTC(2024, 0, 5), isRead: true, securityTier: null, rank: -1.5 };

const bridgeWith = (search) =>
  gmailAccountBridge({ answers: search.answer ? { search_messages: search.answer } : {}, ...(search.error ? { errors: { search_messages: search.error } } : {}) });

describe('search in Chromium', () => {
  const suite = builtPageSuite();

  async function syncedInbox(search) {
    const { context, page, errors } = await suite.open({ bridge: bridgeWith(search) });
    await page.goto('/app');
    await page.getByRole('heading', { name: 'Inbox' }).waitFor();
    await announceNewMessages(page, syncItems(12));
    await page.getByText('Contract draft v3 #2', { exact: false }).first().waitFor();
    return { context, page, errors };
  }

  async function searchFromHeader(page, text) {
    await page.getByRole('searchbox', { name: 'Search messages or ask Lumo' }).fill(text);
    await page.getByRole('searchbox', { name: 'Search messages or ask Lumo' }).press('Enter');
    await page.getByRole('heading', { name: 'Find anything' }).waitFor();
  }

  test('a word of a synced message finds it in the page; the native hit outside the inbox opens the message itself', async () => {
    const { context, page, errors } = await syncedInbox({ answer: [OLD_HIT] });
    await searchFromHeader(page, 'contract');
    const results = page.getByRole('list', { name: 'Search results' });
    await results.getByText('Archived contract notes').waitFor();
    const call = await page.evaluate(() => window.__fakeBridge.calls.find((c) => c.cmd === 'search_messages'));
    // The typed word reaches the full-text engine as a quoted term, none of its characters as syntax.
    assert.deepEqual(call.args, { query: '"contract"', limit: 50 });
    await results.getByText('Archived contract notes').click();
    await page.getByRole('heading', { name: 'Archived contract notes' }).waitFor();
    assert.match(page.url(), /\/app\/thread\/old-1$/);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a query the full-text engine rejects says so and keeps the in-memory hits, which open', async () => {
    const { context, page, errors } = await syncedInbox({ error: 'Invalid search query: fts5: syntax error near "("' });
    await searchFromHeader(page, 'contract AND');
    await page.getByRole('alert').getByText('Invalid search query: fts5: syntax error near "("').waitFor();
    const results = page.getByRole('list', { name: 'Search results' });
    await results.getByText('Contract draft v3 #2').waitFor();
    assert.equal(await results.getByRole('button').count(), 2);
    await results.getByText('Contract draft v3 #2').click();
    await page.getByRole('heading', { name: 'Contract draft v3 #2' }).waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });
});
