import { createServer, type IncomingMessage } from 'node:http';
import type { AddressInfo } from 'node:net';
import { describe, expect, it } from 'vitest';
import { productApiRequest, productApiUrl } from '../product-api';

describe('product API list', () => {
  it.each([
    ['oauthRefresh', { provider: 'gmail' }, 'https://api.example.com/oauth/gmail/refresh'],
    ['recoveryCheck', { digest: 'ab12' }, 'https://api.example.com/recovery/check/ab12'],
    ['yahooMessage', { id: '../../admin?x=1' }, 'https://api.example.com/yahoo/messages/..%2F..%2Fadmin%3Fx%3D1'],
    ['artImage', { id: '7' }, 'https://api.example.com/art/7.jpg'],
  ] as const)('%s fills its path', (service, params, url) => {
    expect(productApiUrl(service, params, 'https://api.example.com/')).toEqual({ ok: true, value: url });
  });

  it('refuses a missing path parameter', () => {
    expect(productApiUrl('oauthToken', {}, 'https://api.example.com')).toEqual({
      ok: false,
      error: { code: 'INVALID_REQUEST', message: 'Missing provider for oauthToken' },
    });
  });

  it('sends JSON and returns the status and body of a real HTTP exchange', async () => {
    const seen: Array<{ method?: string; url?: string; body: string }> = [];
    const server = createServer((req: IncomingMessage, res) => {
      let body = '';
      req.on('data', (c) => (body += c));
      req.on('end', () => {
        seen.push({ method: req.method, url: req.url, body });
        res.writeHead(401, { 'Content-Type': 'application/json' });
        res.end('{"message":"revoked"}');
      });
    });
    await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
    const base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
    const { config } = await import('../../config');
    const saved = config.serverUrl;
    config.serverUrl = base;
    try {
      const answer = await productApiRequest('oauthRefresh', { params: { provider: 'outlook' }, body: { refresh_token: 'r' } });
      expect(answer).toEqual({ ok: true, value: { status: 401, body: { message: 'revoked' } } });
      expect(seen).toEqual([{ method: 'POST', url: '/oauth/outlook/refresh', body: '{"refresh_token":"r"}' }]);
      await new Promise((r) => server.close(r));
      expect(await productApiRequest('desktopVersion')).toEqual({
        ok: false,
        error: { code: 'NETWORK_ERROR', message: 'GET /desktop/version failed' },
      });
    } finally {
      config.serverUrl = saved;
    }
  });
});
