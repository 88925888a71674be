import { useEffect, useRef, useState } from 'react';
import { Link, useNavigate } from 'react-router';
import { useAccountsStore, useSsoStore } from '../../accounts';
import { useSettingsStore } from '../../../stores/settings-store';
import { accountMenuIdentity, mailServiceName } from '../model/account-identity';

const TIER_DOT = { Secured: 'bg-blue-500', Protected: 'bg-emerald-500', Standard: 'bg-gray-400' } as const;

/**
 * The header's account menu: who is signed in, the protection tier of the connected addresses, each
 * address, and the ways to manage the accounts or sign out. Shown once there is someone to show.
 */
export function AccountMenu() {
  const accounts = useAccountsStore((s) => s.connectedAccounts);
  const primaryEmail = useAccountsStore((s) => s.primaryEmail);
  const ssoUser = useSsoStore((s) => s.user);
  const displayName = useSettingsStore((s) => s.displayName);
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const navigate = useNavigate();

  useEffect(() => {
    if (!open) return;
    const outside = (e: PointerEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    const escape = (e: KeyboardEvent) => e.key === 'Escape' && setOpen(false);
    document.addEventListener('pointerdown', outside);
    document.addEventListener('keydown', escape);
    return () => {
      document.removeEventListener('pointerdown', outside);
      document.removeEventListener('keydown', escape);
    };
  }, [open]);

  if (!primaryEmail && !ssoUser) return null;
  const who = accountMenuIdentity({ displayName, ssoUser, accounts, primaryEmail });
  const signOut = async () => {
    setOpen(false);
    // Loaded on use: the settings feature stays out of the bundle that draws the first screen.
    const { logOut } = await import('../../settings');
    await logOut();
    void navigate('/');
  };

  return (
    <div ref={box} className="relative">
      <button
        type="button"
        aria-label="Account menu"
        aria-haspopup="menu"
        aria-expanded={open}
        title={who.address}
        onClick={() => setOpen((o) => !o)}
        className="grid h-9 w-9 place-items-center rounded-full border-0 bg-accent p-0 text-sm font-semibold text-white"
      >
        {who.initial}
      </button>
      {open && (
        <div role="menu" aria-label="Account" className="absolute right-0 top-full z-40 mt-2 w-72 rounded-xl border border-line bg-surface p-3 text-sm text-fg shadow-lg">
          <p className="m-0 font-semibold">{who.name}</p>
          <p className="m-0 truncate text-muted">{who.address}</p>
          <p className="m-0 mt-2 flex items-center gap-2 text-xs">
            <span aria-hidden="true" className={`size-2 rounded-full ${TIER_DOT[who.tier]}`} />
            {who.tier} · {accounts.length} {accounts.length === 1 ? 'account' : 'accounts'}
          </p>
          <ul className="m-0 mt-2 flex list-none flex-col gap-1 border-t border-line p-0 pt-2">
            {accounts.map((a) => (
              <li key={`${a.provider}:${a.email}`} className="flex items-center gap-2">
                <span aria-hidden="true" className="grid size-6 shrink-0 place-items-center rounded-full bg-line text-xs font-semibold">
                  {a.email.charAt(0).toUpperCase()}
                </span>
                <span className="truncate">{a.email}</span>
                <span className="ml-auto text-xs text-muted">{mailServiceName(a.provider)}</span>
              </li>
            ))}
          </ul>
          <div className="mt-2 flex flex-col border-t border-line pt-2">
            {ssoUser?.isAdmin && (
              <Link role="menuitem" to="/admin" className="rounded px-2 py-1.5 text-fg no-underline hover:bg-black/5 dark:hover:bg-white/10" onClick={() => setOpen(false)}>
                Admin Dashboard
              </Link>
            )}
            <Link role="menuitem" to="/app/settings" className="rounded px-2 py-1.5 text-fg no-underline hover:bg-black/5 dark:hover:bg-white/10" onClick={() => setOpen(false)}>
              Manage your account
            </Link>
            <button type="button" role="menuitem" className="rounded border-0 bg-transparent px-2 py-1.5 text-left text-fg hover:bg-black/5 dark:hover:bg-white/10" onClick={() => void signOut()}>
              Sign out
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
