import { useEffect, useState } from 'react';
import { isDesktopShell } from '../../../lib/bridge';
import { native } from '../../../lib/native-commands';
import { T } from '../texts';

type UpdateState = { version: string | null; installing: boolean; dismissed: boolean };

/**
 * "Dorv v… is available." when the shell finds an update (asked once when the frame opens, desktop only).
 * "Later" hides it for the rest of the session; a failed check or install shows nothing new.
 */
export function UpdateBanner() {
  const [update, setUpdate] = useState<UpdateState | null>(null);

  useEffect(() => {
    if (!isDesktopShell()) return;
    let active = true;
    native
      .checkForUpdate()
      .then((r) => {
        if (!active || r?.available !== true) return;
        const version = typeof r.version === 'string' && r.version !== '' ? r.version : null;
        setUpdate({ version, installing: false, dismissed: false });
      })
      .catch(() => undefined);
    return () => {
      active = false;
    };
  }, []);

  if (!update || update.dismissed) return null;
  const install = () => {
    setUpdate({ ...update, installing: true });
    native.installUpdate().catch(() => setUpdate((u) => (u ? { ...u, installing: false } : u)));
  };
  return (
    <div role="status" className="flex items-center gap-3 border-b border-emerald-200 bg-emerald-50 px-5 py-2 text-sm text-emerald-900 dark:border-emerald-900/60 dark:bg-emerald-950/40 dark:text-emerald-100">
      <span className="h-2 w-2 rounded-full bg-emerald-500" />
      <span>{T.updateAvailable(update.version)}</span>
      <span className="ml-auto flex gap-2">
        <button type="button" disabled={update.installing} onClick={install}>
          {update.installing ? T.installing : T.updateNow}
        </button>
        <button type="button" disabled={update.installing} onClick={() => setUpdate({ ...update, dismissed: true })}>
          {T.later}
        </button>
      </span>
    </div>
  );
}
