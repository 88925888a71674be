/** The sync feature's own words. */
export const T = {
  sectionTitle: 'Sync passphrase',
  withoutPassphrase:
    'Dorv keeps encrypted copies of your settings, contacts and labels on its server so another installation can pick them up. Without a sync passphrase they are encrypted with a key made from your primary address, which the server knows: the server could read these copies. Drafts are not uploaded until you set a passphrase.',
  withPassphrase:
    'Your synced settings, contacts, labels and drafts are encrypted with your sync passphrase: the server only sees ciphertext. Enter the same passphrase on your other installations; Dorv cannot recover it for you.',
  label: 'Sync passphrase',
  set: 'Set passphrase',
  change: 'Change passphrase',
  remove: 'Remove passphrase',
  saved: 'Sync passphrase saved. Your copies are encrypted with it from the next upload.',
  removed: 'Sync passphrase removed. Your copies are encrypted with your primary address again.',
  tooShort: (min: number) => `Use at least ${min} characters.`,
  unreadable:
    'A synced copy on the server does not open with this installation\u2019s key. Enter the sync passphrase you set on your other installation; until then nothing here replaces that copy unless you choose to.',
  replace: 'Replace the server copy with this installation\u2019s data',
  replaceWarning: 'The copy your other installation uploaded is replaced for good.',
  replaceConfirm: 'Replace',
  cancel: 'Cancel',
  recoveryTitle: 'Account Recovery',
  restoreQuestion: 'Restore Your Profile?',
  profileFound: 'A synced profile was found for your account.',
  lastSynced: 'Last synced: ',
  unknown: 'Unknown',
  version: 'Version: ',
  restore: 'Restore Profile',
  restoring: 'Restoring...',
  startFresh: 'Start Fresh',
} as const;
