// Contacts in Chromium: the real page (dist/) in the desktop setting against a fake bridge.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { builtPageSuite, gmailAccountBridge } from './chromium-setup.mjs';

describe('contacts in Chromium', () => {
  const suite = builtPageSuite();

  test('add a contact by hand and one by QR text with the same name; sharing shows the QR text; deleting one keeps its namesake', async () => {
    const { context, page, errors } = await suite.open({ bridge: gmailAccountBridge() });
    await page.goto('/app/contacts');
    await page.getByRole('heading', { name: 'Contacts' }).waitFor();
    await page.getByText('No contacts yet. Add a contact to start sending secure messages.').waitFor();

    await page.getByRole('button', { name: 'Add Contact' }).click();
    await page.getByPlaceholder('Contact name').fill('Ann Lee');
    await page.getByLabel('Email address 1', { exact: true }).fill('ann@gmail.com');
    await page.getByRole('button', { name: 'Save' }).click();

    const qrText = JSON.stringify({ name: 'Ann Lee', channels: [{ provider: 'gmail', email: 'ann.lee@gmail.com' }, { provider: 'outlook', email: 'ann@outlook.com' }] });
    await page.getByRole('button', { name: 'Add from QR text' }).click();
    await page.getByLabel('Contact QR text').fill('{"name": "broken"');
    await page.getByRole('button', { name: 'Add contact' }).click();
    await page.getByRole('alert').getByText('This QR text is not a Dorv contact.').waitFor();
    await page.getByLabel('Contact QR text').fill(qrText);
    await page.getByRole('button', { name: 'Add contact' }).click();
    await page.getByRole('dialog', { name: 'Add Contact' }).waitFor();
    assert.equal(await page.getByLabel('Email address 2', { exact: true }).inputValue(), 'ann@outlook.com');
    await page.getByRole('button', { name: 'Save' }).click();

    const cards = page.getByRole('list', { name: 'Contacts' }).getByRole('listitem', { name: 'Ann Lee' });
    await page.waitForFunction(() => document.querySelectorAll('[aria-label="Contacts"] > li').length === 2);
    await cards.nth(1).getByLabel('Security: Secured').waitFor();

    await cards.nth(1).getByRole('button', { name: 'Share QR' }).click();
    await page.getByRole('dialog', { name: 'Share Ann Lee' }).getByRole('img', { name: 'QR code for Ann Lee' }).waitFor();
    assert.equal(await page.getByLabel('Contact QR text').inputValue(), qrText);
    await page.getByRole('button', { name: 'Close dialog' }).click();

    await cards.nth(0).getByRole('button', { name: 'Delete' }).click();
    await page.waitForFunction(() => document.querySelectorAll('[aria-label="Contacts"] > li').length === 1);
    assert.match(await cards.nth(0).innerText(), /ann@outlook\.com/);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
