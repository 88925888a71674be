import { useEffect, useState } from 'react';
import { Link } from 'react-router';
import { Icon } from '../../../components/icons';
import { isDesktopShell } from '../../../lib/bridge';
import { native } from '../../../lib/native-commands';
import { useDark } from '../../../lib/use-dark';
import { useInboxStore } from '../../../stores/inbox-store';
import { useSettingsStore } from '../../../stores/settings-store';
import { HeaderSearchBar } from '../../search';
import { AccountMenu } from './account-menu';

const headerButton = 'grid h-10 w-10 place-items-center rounded-full border-0 bg-transparent p-0 text-fg hover:bg-black/5 dark:hover:bg-white/10';

/** The header: side bar button, product name and version, search, Settings, the light/dark switch and the account menu. */
export function AppHeader() {
  const [version, setVersion] = useState<string | null>(null);
  const dark = useDark();

  useEffect(() => {
    if (!isDesktopShell()) return;
    let active = true;
    native
      .getAppVersion()
      .then((v) => active && typeof v === 'string' && setVersion(v))
      .catch(() => undefined);
    return () => {
      active = false;
    };
  }, []);

  const flipTheme = () => {
    const s = useSettingsStore.getState();
    s.setThemeSource('manual');
    s.setTheme(dark ? 'light' : 'dark');
  };

  return (
    <header className="flex h-16 shrink-0 items-center gap-3 px-3">
      <button type="button" aria-label="Open menu" className={`${headerButton} md:hidden`} onClick={() => useInboxStore.getState().setSidebarOpen(true)}>
        <Icon name="menu" />
      </button>
      <Link to="/app" className="flex items-baseline gap-1.5 px-2 text-[1.35rem] font-bold tracking-tight text-fg no-underline">
        <span className="grid h-8 w-8 place-items-center self-center rounded-lg bg-emerald-500 text-base font-extrabold text-[#0f1d2a]">D</span>
        Dorv
        {version && <span className="font-mono text-xs font-normal text-muted">v{version}</span>}
      </Link>
      <HeaderSearchBar />
      <Link to="/app/settings" aria-label="Settings" title="Settings" className={headerButton}>
        <Icon name="settings" />
      </Link>
      <button type="button" aria-label={dark ? 'Switch to light mode' : 'Switch to dark mode'} title={dark ? 'Light mode' : 'Dark mode'} className={headerButton} onClick={flipTheme}>
        <Icon name={dark ? 'sun' : 'moon'} />
      </button>
      <AccountMenu />
    </header>
  );
}
