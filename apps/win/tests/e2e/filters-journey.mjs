// Filters in Chromium: the real page (dist/) in the desktop setting against a fake bridge whose
// `sync:new-messages` events stand for the native poller's polls.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { announceNewMessages, builtPageSuite, gmailAccountBridge } from './chromium-setup.mjs';

const polled = (id, fromName, fromEmail, subject, minutesAgo) => ({
  id, isSecure: false, fromName, fromEmail, subject, snippet: `${subject}: the first lines.`, date: Date.now() - minutesAgo * 60_000, isRead: false, isStarred: false, provider: 'gmail',
});

describe('filters in Chromium', () => {
  const suite = builtPageSuite();

  test('"Filter messages like these" makes a filter for the sender that sorts the next poll\'s mail', async () => {
    const { context, page, errors } = await suite.open({ bridge: gmailAccountBridge() });
    await page.goto('/app');
    await page.getByRole('heading', { name: 'Inbox' }).waitFor();
    const poll = (items) => announceNewMessages(page, items);
    await poll([polled('n1', 'Shop Deals', 'deals@shop.test', 'Spring sale starts', 5), polled('p1', 'Ann Lee', 'ann@example.com', 'Lunch on Friday?', 4)]);

    await page.getByText('Spring sale starts').first().click();
    await page.getByRole('button', { name: 'More actions' }).click();
    await page.getByRole('menuitem', { name: 'Filter messages like these' }).click();
    const criteria = page.getByRole('dialog', { name: 'Create a filter' });
    await criteria.waitFor();
    assert.equal(new URL(page.url()).pathname, '/app/filters');
    assert.equal(new URL(page.url()).search, '', 'the prefill is taken from the address once');
    // A polled row carries the sender's name when it has one, and the filter takes that.
    assert.equal(await criteria.getByLabel('From').inputValue(), 'Shop Deals');
    await criteria.getByText('1 matching conversation in inbox').waitFor();
    await criteria.getByRole('button', { name: 'Create filter' }).click();

    const actions = page.getByRole('dialog', { name: 'Choose actions' });
    const create = actions.getByRole('button', { name: 'Create filter' });
    assert.equal(await create.isDisabled(), true, 'no action chosen yet');
    await actions.getByLabel('Star it').check();
    await actions.getByLabel('Mark as read').check();
    await create.click();
    const row = page.getByRole('list', { name: 'Filters' }).getByRole('listitem');
    await row.getByText('Matches: from:(Shop Deals)').waitFor();
    await row.getByText('Do this: Mark as read, Star it').waitFor();

    await page.getByRole('link', { name: 'Inbox' }).first().click();
    await page.getByRole('heading', { name: 'Inbox' }).waitFor();
    await poll([polled('n2', 'Shop Deals', 'deals@shop.test', 'Last chance: sale ends', 1), polled('p2', 'Ann Lee', 'ann@example.com', 'Re: Lunch on Friday?', 2)]);
    const rowOf = (subject) => page.locator('[data-message-id]', { hasText: subject });
    await rowOf('Last chance: sale ends').getByRole('button', { name: 'Unstar' }).waitFor();
    assert.equal(await rowOf('Last chance: sale ends').getByLabel('Unread').count(), 0, 'the filter marked it read');
    assert.equal(await rowOf('Re: Lunch on Friday?').getByRole('button', { name: 'Star', exact: true }).count(), 1, 'other mail is left alone');
    assert.equal(await rowOf('Re: Lunch on Friday?').getByLabel('Unread').count(), 1);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
