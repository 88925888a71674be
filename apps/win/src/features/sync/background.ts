import { config } from '../../lib/config';
import { isDesktopShell } from '../../lib/bridge';
import { native } from '../../lib/native-commands';
import { LABELS_RESTORE } from '../../lib/storage/persistence';
import { restoreRunsDone, useRestoreRuns } from '../../stores/restore-runs';
import { CONTACTS_RESTORE } from '../contacts';
import { startPassphrasePersistence, usePassphraseStore } from './stores/passphrase-store';
import { persistSpamAvoided, persistSuggestions, startSpamAvoidedCounter, startSuggestedContacts } from './tasks/counters';
import { deleteServerCopies as deleteCopies } from './tasks/delete-copies';
import { startServerCopies, type ServerCopiesDeps } from './tasks/server-copies';

const WAIT_FOR = [CONTACTS_RESTORE, LABELS_RESTORE];

const pageDeps = (): ServerCopiesDeps => ({
  base: config.serverUrl,
  desktop: isDesktopShell(),
  refresh: (provider, email) => native.refreshOauthToken(provider, email),
});

/** Account deletion's part on the product's server: the profile and contacts copies go (see delete-copies). */
export const deleteServerCopies = (): Promise<boolean> => deleteCopies(pageDeps());

/**
 * The sync feature's background work: the server copies (once the sync passphrase and the local contact and
 * label lists are restored, so nothing local is mistaken for empty), the spam-avoided counter and the
 * suggested contacts, each with its persistence.
 */
export function startSyncBackground(): () => void {
  const stops = [startPassphrasePersistence(), startSpamAvoidedCounter(), persistSpamAvoided(), persistSuggestions(), startSuggestedContacts()];
  let stopCopies: (() => void) | null = null;
  const ready = () => usePassphraseStore.getState().loaded && restoreRunsDone(WAIT_FOR);
  const begin = () => {
    if (stopCopies || !ready()) return;
    stopCopies = startServerCopies(pageDeps()).stop;
  };
  const offRuns = useRestoreRuns.subscribe(begin);
  const offPassphrase = usePassphraseStore.subscribe(begin);
  begin();
  return () => {
    offRuns();
    offPassphrase();
    stopCopies?.();
    stops.forEach((stop) => stop());
  };
}
