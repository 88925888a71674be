import { describe, expect, it } from 'vitest';
import { connectSources, readAddresses } from '../addresses';

describe('outside addresses as build settings', () => {
  it('defaults to the real https addresses, and the policy names their origins once', () => {
    const a = readAddresses({});
    expect(a.gmailApiBase).toBe('https://gmail.googleapis.com');
    expect(a.googleAuthUrl).toBe('https://accounts.google.com/o/oauth2/v2/auth');
    expect(connectSources(a)).toEqual([
      'https://api.dorv.io',
      'https://gmail.googleapis.com',
      'https://graph.microsoft.com',
      'https://people.googleapis.com',
      'https://accounts.google.com',
      'https://login.microsoftonline.com',
      'https://api.login.yahoo.com',
      'https://oauth2.googleapis.com',
      'https://www.googleapis.com',
    ]);
  });

  it('follows the settings: a fake server replaces the real hosts in the policy', () => {
    const fake = 'http://127.0.0.1:4321';
    const a = readAddresses({
      VITE_SERVER_URL: `${fake}/`,
      VITE_GMAIL_API_BASE: `${fake}/mail`,
      VITE_GRAPH_API_BASE: `${fake}/mail`,
      VITE_GOOGLE_AUTH_URL: `${fake}/o/oauth2/v2/auth`,
      VITE_PEOPLE_API_BASE: 'not a url',
    });
    expect(a.serverUrl).toBe(fake);
    expect(a.gmailApiBase).toBe(`${fake}/mail`);
    const sources = connectSources(a);
    expect(sources).toContain(fake);
    expect(sources).not.toContain('https://gmail.googleapis.com');
    expect(sources).not.toContain('https://accounts.google.com');
    expect(sources.filter((s) => s === fake)).toHaveLength(1);
    expect(sources.some((s) => s.includes('not a url'))).toBe(false);
  });
});
