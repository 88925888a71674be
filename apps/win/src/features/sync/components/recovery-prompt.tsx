import { useEffect, useState } from 'react';
import { Dialog } from '../../../components/dialog';
import { isDesktopShell } from '../../../lib/bridge';
import { config } from '../../../lib/config';
import { useSsoStore } from '../../accounts';
import { useContactsStore } from '../../contacts';
import { checkRecovery, fetchRecoveredProfile, type RecoveryCheck } from '../api/recovery';
import { T } from '../texts';

/** One check per page life, whatever its outcome. */
let checked = false;

const lastSynced = (at: number | null) =>
  at === null ? T.unknown : new Date(at).toLocaleString('en-US', { year: 'numeric', month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });

/**
 * The web site's account-recovery prompt: once signed in by single sign-on with no contacts here, it asks
 * whether a synced profile exists and offers to restore it (the profile sync then applies its content).
 */
export function RecoveryPrompt() {
  const user = useSsoStore((s) => (s.isAuthenticated ? s.user : null));
  const noContacts = useContactsStore((s) => s.contacts.length === 0);
  const [found, setFound] = useState<RecoveryCheck | null>(null);
  const [restoring, setRestoring] = useState(false);
  const [error, setError] = useState('');

  useEffect(() => {
    if (checked || !user || !noContacts) return;
    checked = true;
    void checkRecovery(user.email, config.serverUrl).then((r) => r.ok && r.value.exists && setFound(r.value));
  }, [user, noContacts]);

  if (!found) return null;
  const restore = async () => {
    setRestoring(true);
    setError('');
    const r = await fetchRecoveredProfile(config.serverUrl, isDesktopShell());
    setRestoring(false);
    if (r.ok) setFound(null);
    else setError(r.error.message);
  };
  return (
    <Dialog open title={T.recoveryTitle} onOpenChange={(open) => !open && !restoring && setFound(null)} size="sm">
      <h3 className="m-0 text-base font-semibold">{T.restoreQuestion}</h3>
      <p className="text-sm">{T.profileFound}</p>
      <p className="m-0 text-sm">{`${T.lastSynced}${lastSynced(found.lastUpdated)}`}</p>
      {found.version !== null && <p className="m-0 text-sm">{`${T.version}${found.version}`}</p>}
      {error && (
        <p role="alert" className="text-sm text-red-600">
          {error}
        </p>
      )}
      <div className="mt-4 flex gap-2">
        <button type="button" disabled={restoring} onClick={() => void restore()}>
          {restoring ? T.restoring : T.restore}
        </button>
        <button type="button" disabled={restoring} onClick={() => setFound(null)}>
          {T.startFresh}
        </button>
      </div>
    </Dialog>
  );
}
