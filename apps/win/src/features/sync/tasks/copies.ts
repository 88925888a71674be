import { useDraftsStore } from '../../../stores/drafts-store';
import { useLabelsStore } from '../../../stores/labels-store';
import { settingsRecord } from '../../../stores/settings-record';
import { useSettingsStore } from '../../../stores/settings-store';
import { useAccountsStore } from '../../accounts';
import { useContactsStore } from '../../contacts';
import { mergeContacts, mergeLabels } from '../model/merge';
import { parseContacts, parseLabels } from '../model/parse-copies';
import { buildProfile, parseProfile, profileSettingsPatch } from '../model/profile';
import { usePassphraseStore } from '../stores/passphrase-store';
import type { ApplyResult, CopySpec } from './copy-sync';

export const PROFILE_UPLOAD_DELAY_MS = 5_000;
export const COPY_UPLOAD_DELAY_MS = 3_000;

const sameAddress = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

/** A merged list that holds only what the server's did is that copy, not something newer to upload. */
const mergeResult = (merged: unknown[], server: unknown[]): ApplyResult => (JSON.stringify(merged) === JSON.stringify(server) ? 'taken' : 'merged');

/** Applies a downloaded profile: typed settings, contacts when there are none here, known addresses. */
export function applyProfile(value: unknown): ApplyResult {
  let parsed: unknown;
  try {
    // The profile copy holds the profile's JSON text as a JSON string: it is decoded twice.
    parsed = typeof value === 'string' ? JSON.parse(value) : null;
  } catch {
    return 'ignored';
  }
  const profile = parseProfile(parsed);
  if (!profile) return 'ignored';
  useSettingsStore.setState(profileSettingsPatch(profile.settings, useSettingsStore.getState()));
  const contacts = parseContacts(profile.contacts) ?? [];
  if (contacts.length > 0 && useContactsStore.getState().contacts.length === 0) useContactsStore.getState().setContacts(contacts);
  const connected = useAccountsStore.getState().connectedAccounts;
  useAccountsStore.getState().setKnownProviders(profile.providers.filter((p) => !connected.some((a) => sameAddress(a.email, p.email))));
  return 'taken';
}

export const profileCopy = (now: () => number = Date.now): CopySpec => ({
  kind: 'profile',
  uploadDelayMs: PROFILE_UPLOAD_DELAY_MS,
  build: () => {
    const profile = buildProfile({
      settings: settingsRecord(useSettingsStore.getState()),
      contacts: useContactsStore.getState().contacts,
      providers: useAccountsStore.getState().connectedAccounts,
      drafts: useDraftsStore.getState().drafts,
      withDrafts: usePassphraseStore.getState().passphrase !== '',
      now: now(),
    });
    return JSON.stringify(profile);
  },
  apply: applyProfile,
  watch: (changed) => {
    // Only what the profile holds counts: the settings store also carries passing state (progress, status).
    const offSettings = useSettingsStore.subscribe((s, prev) => {
      if (JSON.stringify(settingsRecord(s)) !== JSON.stringify(settingsRecord(prev))) changed();
    });
    const offContacts = useContactsStore.subscribe((s, prev) => s.contacts !== prev.contacts && changed());
    return () => {
      offSettings();
      offContacts();
    };
  },
});

export const contactsCopy = (): CopySpec => ({
  kind: 'contacts',
  uploadDelayMs: COPY_UPLOAD_DELAY_MS,
  build: () => useContactsStore.getState().contacts,
  apply: (value) => {
    const server = parseContacts(value);
    if (!server) return 'ignored';
    const local = useContactsStore.getState().contacts;
    const merged = local.length === 0 ? server : mergeContacts(local, server);
    useContactsStore.getState().setContacts(merged);
    return mergeResult(merged, server);
  },
  watch: (changed) => useContactsStore.subscribe((s, prev) => s.contacts !== prev.contacts && changed()),
});

export const labelsCopy = (): CopySpec => ({
  kind: 'labels',
  uploadDelayMs: COPY_UPLOAD_DELAY_MS,
  build: () => useLabelsStore.getState().labels,
  apply: (value) => {
    const server = parseLabels(value);
    if (!server) return 'ignored';
    const local = useLabelsStore.getState().labels;
    const merged = local.length === 0 ? server : mergeLabels(local, server);
    useLabelsStore.getState().setLabels(merged);
    return mergeResult(merged, server);
  },
  watch: (changed) => useLabelsStore.subscribe((s, prev) => s.labels !== prev.labels && changed()),
});
