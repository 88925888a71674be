// The server copies against the fake product server: one installation uploads, a second one (fresh stores,
// its own device token) recovers settings, contacts, labels and known addresses; a sync passphrase keeps
// a copy closed to an installation that does not know it, and that installation never overwrites it.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { storeAllNow } from '../../../lib/before-quit';
import type { RefreshedToken } from '../../../lib/native-commands';
import { useDraftsStore } from '../../../stores/drafts-store';
import { useLabelsStore, type Label } from '../../../stores/labels-store';
import { SETTINGS_DEFAULTS, useSettingsStore } from '../../../stores/settings-store';
import { startFakeMailServer, type FakeMailServer } from '../../../testing/fake-mail-server';
import { useAccountsStore, type ConnectedAccount } from '../../accounts';
import { useContactsStore } from '../../contacts';
import { checkRecovery } from '../api/recovery';
import { SyncApi } from '../api/sync-api';
import { openCopy } from '../model/sync-copy';
import { usePassphraseStore } from '../stores/passphrase-store';
import { useSyncStatusStore } from '../stores/sync-status-store';
import { deleteServerCopies } from '../tasks/delete-copies';
import { startServerCopies } from '../tasks/server-copies';

let fake: FakeMailServer;
beforeAll(async () => {
  fake = await startFakeMailServer();
});
afterAll(() => fake?.close());

const GMAIL = 'user@gmail.test';
const OUTLOOK = 'user@outlook.test';
const PASSPHRASE = 'correct horse battery';

/** What the native refresh_oauth_token gives the desktop page: a fresh access token from the fake's refresh route. */
async function refresh(provider: string, email: string): Promise<RefreshedToken> {
  const r = await fetch(`${fake.origin}/oauth/${provider}/refresh`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ refresh_token: `fake-refresh-${provider}` }),
  });
  const body = (await r.json()) as { access_token: string; expires_in: number };
  return { provider: provider as RefreshedToken['provider'], email, isValid: true, accessToken: body.access_token, refreshToken: `fake-refresh-${provider}`, expiresAt: Date.now() + body.expires_in * 1000 };
}

const account = (provider: 'gmail' | 'outlook', email: string): ConnectedAccount => ({ provider, email, accessToken: '', refreshToken: '', expiresAt: 0 });

/** A fresh installation: empty stores (but the given labels), the given accounts restored (without access tokens yet). */
function freshInstall(accounts: ConnectedAccount[], passphrase = '', labels: Label[] = []) {
  useSettingsStore.setState(SETTINGS_DEFAULTS);
  useContactsStore.setState({ contacts: [] });
  useLabelsStore.setState({ labels });
  useDraftsStore.setState({ drafts: [] });
  useSyncStatusStore.setState({ unreadable: [], profileVersion: 0 });
  usePassphraseStore.setState({ passphrase, loaded: true });
  useAccountsStore.setState({ connectedAccounts: accounts, primaryEmail: accounts[0]!.email, sessionRestored: true, knownProviders: [] });
  return startServerCopies({ base: fake.origin, desktop: true, refresh, pendingChange });
}

/** The installation's storage of not-yet-uploaded changes, kept across its restarts. */
const pendingKinds = new Set<string>();
const pendingChange = {
  get: (kind: string) => pendingKinds.has(kind),
  set: (kind: string, pending: boolean) => void (pending ? pendingKinds.add(kind) : pendingKinds.delete(kind)),
};

type Install = ReturnType<typeof freshInstall>;
const downloads = (install: Install) => Promise.all(Object.values(install.copies).map((c) => c.lastDownload));
const versions = (install: Install) => Object.values(install.copies).map((c) => c.currentVersion);
/**
 * Runs the uploads waiting for their quiet period now, as the shell has them before a quit. An upload of our
 * own beside them would race them: on a slow machine the waiting one went up too, later, even after a stop.
 */
const uploads = () => storeAllNow();

describe('server copies against the fake product server', () => {
  let open: Install[] = [];
  const start = (accounts: ConnectedAccount[], passphrase = '', labels: Label[] = []) => {
    const install = freshInstall(accounts, passphrase, labels);
    open.push(install);
    return install;
  };
  beforeEach(() => {
    for (const install of open) install.stop();
    open = [];
    pendingKinds.clear();
  });

  it('a second installation recovers what the first uploaded; a conflict takes the server version plus 1', async () => {
    const first = start([account('gmail', GMAIL), account('outlook', OUTLOOK)]);
    await downloads(first);
    useSettingsStore.setState({ signature: '— Sent from the first install', theme: 'dark', themeSource: 'manual', undoSendDelayMs: 10_000 });
    useContactsStore.getState().setContacts([{ name: 'Bo Lane', channels: [{ provider: 'gmail', email: 'bo@x.io' }, { provider: 'outlook', email: 'bo@outlook.com' }], securityTier: 'blue', isEnterprise: false }]);
    useLabelsStore.getState().setLabels([{ id: 'lbl-1', name: 'Work', color: '#111' }]);
    await uploads();
    const firstVersion = first.copies.profile.currentVersion;
    expect(firstVersion).toBeGreaterThan(0);
    const firstVersions = versions(first);
    first.stop();
    // The web site's recovery check asks by the digest of the lower-cased address alone.
    const check = await checkRecovery('User@Gmail.test', fake.origin);
    expect(check.ok && [check.value.exists, check.value.version]).toEqual([true, firstVersion]);

    const second = start([account('gmail', GMAIL)]);
    await downloads(second);
    const settings = useSettingsStore.getState();
    expect([settings.signature, settings.theme, settings.themeSource, settings.undoSendDelayMs]).toEqual(['— Sent from the first install', 'dark', 'manual', 10_000]);
    expect(useContactsStore.getState().contacts.map((c) => [c.name, c.securityTier])).toEqual([['Bo Lane', 'blue']]);
    expect(useLabelsStore.getState().labels).toEqual([{ id: 'lbl-1', name: 'Work', color: '#111' }]);
    expect(useAccountsStore.getState().knownProviders).toEqual([{ provider: 'outlook', email: OUTLOOK }]);
    expect(second.copies.profile.currentVersion).toBe(firstVersion);
    // What the download brought is what the server holds: nothing waits to go up (such an upload would race
    // the other installation's below).
    await storeAllNow();
    expect(versions(second)).toEqual(firstVersions);

    // Another installation uploads meanwhile: this one's next upload meets 409 and lands on top of it.
    const other = new SyncApi(fake.origin, second.api.token);
    const current = await other.download('profile');
    expect(current?.ok).toBe(true);
    const put = await other.upload('profile', (current as { data: { encryptedBlob: string } }).data.encryptedBlob, firstVersion + 1);
    expect(put?.ok).toBe(true);
    await second.copies.profile.uploadNow();
    expect(second.copies.profile.currentVersion).toBe(firstVersion + 2);
  });

  it('a label known only here joins the downloaded list and goes up', async () => {
    const first = start([account('gmail', GMAIL)]);
    await downloads(first);
    useLabelsStore.getState().setLabels([{ id: 'lbl-1', name: 'Work', color: '#111' }]);
    await uploads();
    const version = first.copies.labels.currentVersion;
    first.stop();

    const second = start([account('gmail', GMAIL)], '', [{ id: 'lbl-2', name: 'Home', color: '#222' }]);
    await downloads(second);
    await storeAllNow();
    expect(second.copies.labels.currentVersion).toBe(version + 1);
    const up = await second.api.download('labels');
    const opened = up?.ok ? await openCopy<Label[]>((up.data as { encryptedBlob: string }).encryptedBlob, GMAIL) : null;
    expect(opened?.ok && opened.value.map((l) => l.name)).toEqual(['Work', 'Home']);
  });

  it('a settings change that had not reached the server before a restart is uploaded at the next start, not overwritten', async () => {
    const first = start([account('gmail', GMAIL)]);
    await downloads(first);
    useSettingsStore.setState({ theme: 'dark', themeSource: 'manual' });
    await uploads();
    // Changed again, then quit inside the upload's quiet period.
    useSettingsStore.setState({ theme: 'light', themeSource: 'manual' });
    first.stop();

    // The same installation starts again with its stored settings.
    const again = start([account('gmail', GMAIL)]);
    useSettingsStore.setState({ theme: 'light', themeSource: 'manual' });
    await downloads(again);
    expect(useSettingsStore.getState().theme).toBe('light');
    await uploads();
    again.stop();
    pendingKinds.clear();

    const other = start([account('gmail', GMAIL)]);
    await downloads(other);
    expect(useSettingsStore.getState().theme).toBe('light');
  });

  it('a change waiting for its upload goes up at once when the program quits', async () => {
    const first = start([account('gmail', GMAIL)]);
    await downloads(first);
    useSettingsStore.setState({ theme: 'dark', themeSource: 'manual' });
    // The shell asks before quitting: the upload does not wait for its quiet period.
    await storeAllNow();
    first.stop();
    pendingKinds.clear();

    useSettingsStore.setState({ ...SETTINGS_DEFAULTS });
    const other = start([account('gmail', GMAIL)]);
    await downloads(other);
    expect(useSettingsStore.getState().theme).toBe('dark');
  });

  it('account deletion removes the profile and contacts copies with its own device token', async () => {
    const install = start([account('gmail', GMAIL)]);
    await downloads(install);
    useContactsStore.getState().setContacts([{ name: 'Cy', channels: [{ provider: 'gmail', email: 'cy@x.io' }], securityTier: null, isEnterprise: false }]);
    await uploads();
    expect(await deleteServerCopies({ base: fake.origin, desktop: true, refresh })).toBe(true);
    expect(await install.api.download('profile')).toEqual({ ok: false, status: 404 });
    expect(await install.api.download('contacts')).toEqual({ ok: false, status: 404 });
    expect(await deleteServerCopies({ base: fake.origin, desktop: true, refresh })).toBe(true);
  });

  it('a passphrase copy carries the drafts and stays closed, and untouched, until the other installation knows the passphrase', async () => {
    const first = start([account('gmail', GMAIL)]);
    await downloads(first);
    useDraftsStore.getState().saveDraft({ id: 'd1', to: 'bo@x.io', subject: 'Plans', body: 'not yet', threadId: null, createdAt: 1, updatedAt: 1 });
    useSettingsStore.setState({ signature: '— protected' });
    usePassphraseStore.getState().setPassphrase(PASSPHRASE);
    await uploads();
    const sealed = await first.api.download('profile');
    const profile = sealed?.ok ? await openCopy<string>((sealed.data as { encryptedBlob: string }).encryptedBlob, PASSPHRASE) : null;
    expect(profile?.ok && (JSON.parse(profile.value) as { drafts: Array<{ id: string }> }).drafts.map((d) => d.id)).toEqual(['d1']);
    const version = first.copies.profile.currentVersion;
    first.stop();

    const second = start([account('gmail', GMAIL)]);
    await downloads(second);
    expect(useSyncStatusStore.getState().unreadable.sort()).toEqual(['contacts', 'labels', 'profile']);
    expect(useSettingsStore.getState().signature).toBe('');
    useSettingsStore.setState({ signature: '— would overwrite' });
    await uploads();
    const after = await second.api.download('profile');
    expect(after?.ok && (after.data as { version: number }).version).toBe(version);

    usePassphraseStore.getState().setPassphrase(PASSPHRASE);
    await downloads(second);
    expect(useSyncStatusStore.getState().unreadable).toEqual([]);
    expect(useSettingsStore.getState().signature).toBe('— protected');
  });

  it('a user who lost the passphrase replaces the closed copies with this installation\u2019s data', async () => {
    const third = start([account('gmail', GMAIL)]);
    await downloads(third);
    expect(useSyncStatusStore.getState().unreadable.sort()).toEqual(['contacts', 'labels', 'profile']);
    const before = await third.api.download('profile');
    const version = before?.ok ? (before.data as { version: number }).version : -1;
    useSettingsStore.setState({ signature: '— starting over' });
    useSyncStatusStore.getState().replaceUnreadable();
    await vi.waitFor(async () => {
      const now = await third.api.download('profile');
      expect(now?.ok && (now.data as { version: number }).version).toBe(version + 1);
    }, { timeout: 20_000, interval: 200 });
    const replaced = await third.api.download('profile');
    const opened = await openCopy<string>((replaced as { data: { encryptedBlob: string } }).data.encryptedBlob, GMAIL);
    expect(opened.ok && (JSON.parse(opened.value) as { settings: { signature: string } }).settings.signature).toBe('— starting over');
    expect(useSyncStatusStore.getState().unreadable).toEqual([]);
  });
});
