import { describe, expect, it } from 'vitest';
import { normalizeAddress, type Contact } from '../../contacts';
import { chooseRoutes, splitRecipients, thresholdFor } from '../send/route-choice';
import { account } from './helpers';

const two: Contact = { name: 'Bob', channels: [{ provider: 'gmail', email: 'bob@gmail.com' }, { provider: 'outlook', email: 'bob@outlook.com' }], securityTier: 'blue', isEnterprise: false };
const one: Contact = { name: 'Cy', channels: [{ provider: 'gmail', email: 'cy@gmail.com' }], securityTier: null, isEnterprise: false };
const lookup = (a: string) => [two, one].find((c) => c.channels.some((ch) => ch.email === normalizeAddress(a)));
const oneAccount = [account('gmail', 'me@gmail.com')];
const twoAccounts = [account('gmail', 'me@gmail.com'), account('outlook', 'me@outlook.com')];

describe('route choice', () => {
  it.each([
    ['a contact with two channels', 'Bob <bob@gmail.com>', twoAccounts, [{ kind: 'secure', address: 'Bob <bob@gmail.com>' }]],
    ['a contact with one channel', 'cy@gmail.com', twoAccounts, [{ kind: 'regular', addresses: ['cy@gmail.com'] }]],
    ['an unknown address, two accounts', 'new@example.com', twoAccounts, [{ kind: 'held', address: 'new@example.com' }]],
    ['an unknown address, one account', 'new@example.com', oneAccount, [{ kind: 'regular', addresses: ['new@example.com'] }]],
    ['oneself with two accounts', 'ME@outlook.com', twoAccounts, [{ kind: 'secure', address: 'ME@outlook.com' }]],
    ['text without an at sign', 'nobody', twoAccounts, [{ kind: 'regular', addresses: ['nobody'] }]],
    [
      'a list: the secure one alone, the rest together, never held',
      'bob@outlook.com, new@example.com; cy@gmail.com',
      twoAccounts,
      [{ kind: 'secure', address: 'bob@outlook.com' }, { kind: 'regular', addresses: ['new@example.com', 'cy@gmail.com'] }],
    ],
  ])('%s', (_name, to, accounts, expected) => {
    expect(chooseRoutes(to, lookup, accounts)).toMatchObject(expected);
  });

  it('splits lists and picks the threshold from the share count', () => {
    expect(splitRecipients(' a@x.io ,, b@y.io;c@z.io ')).toEqual(['a@x.io', 'b@y.io', 'c@z.io']);
    expect([2, 3, 4, 5, 32].map(thresholdFor)).toEqual([2, 2, 3, 3, 3]);
  });
});
