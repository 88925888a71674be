import { useEffect } from 'react';
import { startDeliveryToast, startMailboxTasks, startPriorityScoring, startScheduledSending, startSnoozeTask } from '../features/inbox';
import { persistDrafts, persistFlags, persistLabels, persistReadState, startSecureMessageCache } from '../lib/storage/persistence';
import { startAccountsBackground, useAccountsStore } from '../features/accounts';
import { startMailBackground } from '../features/mail';
import { persistContacts } from '../features/contacts';
import { startSyncBackground } from '../features/sync';
import { startRulesBackground } from '../features/rules';
import { registerOfflineCache } from './offline-cache';

/** Starts the background tasks that exist so far, in start-up order; renders nothing. */
export function Background() {
  const primaryEmail = useAccountsStore((s) => s.primaryEmail);

  useEffect(() => {
    const stops = [persistContacts(), persistDrafts(), persistReadState(), persistFlags(), startMailboxTasks()];
    registerOfflineCache();
    stops.push(startAccountsBackground(), startSnoozeTask(), startPriorityScoring(), startRulesBackground(), persistLabels(), startMailBackground(), startSyncBackground(), startDeliveryToast(), startScheduledSending());
    return () => stops.forEach((stop) => stop());
  }, []);

  useEffect(() => (primaryEmail ? startSecureMessageCache(primaryEmail) : undefined), [primaryEmail]);

  return null;
}
