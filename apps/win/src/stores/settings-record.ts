import type { SettingsFields, VacationResponder } from './settings-store';

/** The stored settings record; the answered senders of the vacation responder are not kept. */
export type SettingsRecord = Pick<
  SettingsFields,
  | 'serverUrl'
  | 'pollIntervalMs'
  | 'sidebarCollapsed'
  | 'theme'
  | 'themeSource'
  | 'aiSettings'
  | 'signature'
  | 'undoSendDelayMs'
  | 'composeMode'
  | 'securityPrioritizedInbox'
  | 'priorityInboxEnabled'
  | 'blueTabDismissed'
  | 'greenTabDismissed'
  | 'blueTabBannerDismissed'
  | 'displayName'
> & { vacationResponder: Omit<VacationResponder, 'respondedTo'>; storage_cap_mb: number };

export function settingsRecord(s: SettingsFields): SettingsRecord {
  const { enabled, subject, body, startDate, endDate } = s.vacationResponder;
  return {
    serverUrl: s.serverUrl,
    pollIntervalMs: s.pollIntervalMs,
    sidebarCollapsed: s.sidebarCollapsed,
    theme: s.theme,
    themeSource: s.themeSource,
    aiSettings: s.aiSettings,
    signature: s.signature,
    undoSendDelayMs: s.undoSendDelayMs,
    composeMode: s.composeMode,
    securityPrioritizedInbox: s.securityPrioritizedInbox,
    priorityInboxEnabled: s.priorityInboxEnabled,
    blueTabDismissed: s.blueTabDismissed,
    greenTabDismissed: s.greenTabDismissed,
    blueTabBannerDismissed: s.blueTabBannerDismissed,
    // The name the user gives in Settings; without it a restart would sign their mail with the account's.
    displayName: s.displayName,
    vacationResponder: { enabled, subject, body, startDate, endDate },
    storage_cap_mb: s.storageCapMb,
  };
}

