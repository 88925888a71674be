import { describe, expect, it } from 'vitest';
import { isDesktopShell, isExternalAddress, isInAppPath, listenNative, openExternal } from '../bridge';
import { loadConfig, requireHttps } from '../config';
import { native } from '../native-commands';
import { convertSyncMessage, convertSyncPayload } from '../sync-messages';

describe('bridge outside the desktop shell', () => {
  it('invokes nothing and gives the browser fallbacks', async () => {
    expect(isDesktopShell()).toBe(false);
    expect(await native.checkManagedOllama()).toBe(false);
    expect(await native.getManagedOllamaPort()).toBeNull();
    expect(await native.getSentEmailBodies(50)).toEqual([]);
    expect(await native.saveDeferredShare({ id: 'x' })).toBeUndefined();
    const unsubscribe = await listenNative('oauth:deep-link', () => undefined);
    expect(unsubscribe()).toBeUndefined();
    await expect(native.getCachedInbox()).rejects.toThrow('not available in the browser');
  });

  it.each([
    ['https://example.com/x', true],
    ['http://example.com', true],
    ['mailto:a@b.c', true],
    ['javascript:alert(1)', false],
    ['file:///etc/passwd', false],
    ['dorv://auth/callback', false],
    ['not a url', false],
  ])('external address %s allowed: %s', async (url, allowed) => {
    expect(isExternalAddress(url)).toBe(allowed);
    if (!allowed) expect(await openExternal(url)).toBe(false);
  });

  it.each([
    ['/app/settings', true],
    ['/', true],
    ['//evil.example/x', false],
    ['/\\evil.example', false],
    ['https://evil.example/', false],
    ['app/settings', false],
    [42, false],
  ])('in-app path %j: %s', (path, allowed) => {
    expect(isInAppPath(path)).toBe(allowed);
  });
});

describe('sync:new-messages conversion', () => {
  it('maps a native message to an inbox message', () => {
    expect(
      convertSyncMessage({
        id: 'm1', isSecure: true, fromName: '', fromEmail: 'ann@x.io', subject: 'S', snippet: 'sn', date: 1700, isRead: true,
        isStarred: true, labelIds: '["INBOX","L1"]', securityTier: 'green', provider: 'outlook', contentType: 'text/html',
      }),
    ).toEqual({
      id: 'm1', type: 'secure', from: 'ann@x.io', subject: 'S', snippet: 'sn', timestamp: 1700, isRead: true, isStarred: true,
      isArchived: false, isSpam: false, isDraft: false, isSent: false, labelIds: ['INBOX', 'L1'], securityTier: 'green',
      raw: { id: 'm1', provider: 'outlook', providerId: 'm1', from: 'ann@x.io', to: [], subject: 'S', body: '', contentType: 'text/html', attachments: [], timestamp: 1700, labels: [], isRead: true },
    });
  });

  it('defaults missing fields and survives bad label JSON and bad entries', () => {
    const [m] = convertSyncPayload({ messages: [{ id: 'm2', fromName: 'Ann', labelIds: 'not json', date: 5 }, { nope: 1 }, null] });
    expect(m).toMatchObject({ id: 'reg-gmail-m2', type: 'regular', from: 'Ann', labelIds: [], securityTier: null, isStarred: false, raw: { id: 'm2', providerId: 'm2', provider: 'gmail', contentType: 'text/plain' } });
    expect(convertSyncPayload({ messages: [] })).toEqual([]);
    expect(convertSyncPayload('garbage')).toEqual([]);
  });
});

describe('build-time addresses', () => {
  it.each([
    ['https://api.example.com', true],
    ['http://localhost:8787', true],
    ['http://127.0.0.1:9000/x', true],
    ['not a url', true],
    ['http://api.example.com', false],
  ])('%s accepted: %s', (url, accepted) => {
    const check = () => requireHttps('SERVER_URL', url);
    if (accepted) expect(check()).toBe(url);
    else expect(check).toThrow(`SERVER_URL must use HTTPS in production: ${url}`);
  });

  it('defaults the redirect addresses to the origin and names the failing setting', () => {
    const c = loadConfig({}, 'http://127.0.0.1:14200');
    expect([c.serverUrl, c.oauthRedirectUri, c.ssoRedirectUri, c.ssoClientId]).toEqual([
      'https://api.dorv.io', 'http://127.0.0.1:14200/auth/callback', 'http://127.0.0.1:14200/auth/sso/callback', '',
    ]);
    expect(() => loadConfig({ VITE_OAUTH_REDIRECT_URI: 'http://evil.example/cb' }, '')).toThrow('OAUTH_REDIRECT_URI must use HTTPS in production: http://evil.example/cb');
    expect(() => loadConfig({}, 'http://dorv.example')).toThrow('OAUTH_REDIRECT_URI must use HTTPS in production: http://dorv.example/auth/callback');
  });
});

describe('security tier', () => {
  it.each([[0, null], [1, null], [2, 'blue'], [3, 'green'], [7, 'green']])('%i addresses give %s', async (count, tier) => {
    const { securityTier } = await import('../tier');
    expect(securityTier(count)).toBe(tier);
  });
});
