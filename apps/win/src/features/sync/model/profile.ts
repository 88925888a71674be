import type { Draft } from '../../../stores/drafts-store';
import type { SettingsRecord } from '../../../stores/settings-record';
import type { SettingsFields, VacationResponder } from '../../../stores/settings-store';

export type ProfileDraft = { id: string; to: string; subject: string; body: string; savedAt: number };

/** The profile copy before sealing: settings, contacts, connected addresses and drafts. */
export type SyncedProfile = {
  contacts: unknown[];
  settings: SettingsRecord | Record<string, unknown>;
  providers: Array<{ provider: string; email: string }>;
  drafts: ProfileDraft[];
  exportedAt: number;
};

/**
 * The profile as uploaded now. Drafts go along only when `withDrafts` (a sync passphrase is set): without
 * one the server could read the copy, and a draft is mail the user has not chosen to send anywhere yet.
 */
export function buildProfile(input: {
  settings: SettingsRecord;
  contacts: unknown[];
  providers: Array<{ provider: string; email: string }>;
  drafts: readonly Draft[];
  withDrafts: boolean;
  now: number;
}): SyncedProfile {
  return {
    contacts: input.contacts,
    settings: input.settings,
    providers: input.providers.map(({ provider, email }) => ({ provider, email })),
    drafts: input.withDrafts ? input.drafts.map((d) => ({ id: d.id, to: d.to, subject: d.subject, body: d.body, savedAt: input.now })) : [],
    exportedAt: input.now,
  };
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** A downloaded profile, or null when its shape is not a profile's (then it is ignored entirely). */
export function parseProfile(value: unknown): SyncedProfile | null {
  if (!isObject(value)) return null;
  const { contacts, settings, providers, drafts, exportedAt } = value;
  if (!Array.isArray(contacts) || !Array.isArray(providers) || !Array.isArray(drafts)) return null;
  if (!isObject(settings) || typeof exportedAt !== 'number') return null;
  const cleanProviders = providers.filter(
    (p): p is { provider: string; email: string } => isObject(p) && typeof p.provider === 'string' && typeof p.email === 'string' && p.email !== '',
  );
  return { contacts, settings, providers: cleanProviders, drafts: drafts as ProfileDraft[], exportedAt };
}

const CHOICES = { theme: ['light', 'dark'], themeSource: ['system', 'manual'], composeMode: ['plain', 'rich'] } as const;
const NUMBERS = ['pollIntervalMs', 'undoSendDelayMs'] as const;
const BOOLEANS = ['securityPrioritizedInbox', 'blueTabDismissed', 'greenTabDismissed', 'blueTabBannerDismissed'] as const;
const text = (v: unknown) => (typeof v === 'string' ? v : '');

/** The settings a downloaded profile brings, each taken only when it has the right type. */
export function profileSettingsPatch(settings: Record<string, unknown>, current: SettingsFields): Partial<SettingsFields> {
  const patch: Record<string, unknown> = {};
  if (typeof settings.signature === 'string') patch.signature = settings.signature;
  if (typeof settings.displayName === 'string' && settings.displayName.trim() !== '') patch.displayName = settings.displayName.trim();
  for (const [key, allowed] of Object.entries(CHOICES)) if ((allowed as readonly unknown[]).includes(settings[key])) patch[key] = settings[key];
  for (const key of NUMBERS) if (typeof settings[key] === 'number' && Number.isFinite(settings[key])) patch[key] = settings[key];
  for (const key of BOOLEANS) if (typeof settings[key] === 'boolean') patch[key] = settings[key];
  if (isObject(settings.aiSettings)) patch.aiSettings = { ...current.aiSettings, ...settings.aiSettings };
  if (isObject(settings.vacationResponder)) {
    const v = settings.vacationResponder;
    const responder: VacationResponder = {
      enabled: v.enabled === true,
      subject: text(v.subject),
      body: text(v.body),
      startDate: text(v.startDate),
      endDate: text(v.endDate),
      respondedTo: [],
    };
    patch.vacationResponder = responder;
  }
  const cap = settings.storage_cap_mb;
  if (typeof cap === 'number' && Number.isFinite(cap) && cap > 0) patch.storageCapMb = cap;
  return patch as Partial<SettingsFields>;
}
