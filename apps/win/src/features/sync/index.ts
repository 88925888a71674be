// What other code may import from the sync feature. Everything else in this folder is private to it.
export { deleteServerCopies, startSyncBackground } from './background';
export { SyncPassphraseSection } from './components/sync-passphrase-section';
export { useSpamAvoidedStore } from './stores/stats-stores';
export { RecoveryPrompt } from './components/recovery-prompt';
