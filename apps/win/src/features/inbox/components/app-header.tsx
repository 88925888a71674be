import { useEffect, useState, type FormEvent } from 'react';
import { Link, useNavigate } from 'react-router';
import { Icon } from '../../../components/icons';
import { isDesktopShell } from '../../../lib/bridge';
import { native } from '../../../lib/native-commands';
import { useDark } from '../../../lib/use-dark';
import { useInboxStore } from '../../../stores/inbox-store';
import { useSettingsStore } from '../../../stores/settings-store';
import { useSearchStore } from '../../search';

const headerButton = 'grid h-10 w-10 place-items-center rounded-full border-0 bg-transparent p-0 text-fg hover:bg-black/5 dark:hover:bg-white/10';

/** The header: side bar button, product name and version, search, Settings and the light/dark switch. */
export function AppHeader() {
  const navigate = useNavigate();
  const [version, setVersion] = useState<string | null>(null);
  const [query, setQuery] = useState('');
  const dark = useDark();
  // Escape clears the search store; the field follows.
  const stored = useSearchStore((s) => s.query);
  useEffect(() => {
    if (stored === '') setQuery('');
  }, [stored]);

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

  const search = (e: FormEvent) => {
    e.preventDefault();
    useSearchStore.getState().setQuery(query.trim());
    void navigate(query.trim() === '' ? '/app/search' : `/app/search?q=${encodeURIComponent(query.trim())}`);
  };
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
      <form role="search" onSubmit={search} className="mx-auto flex h-11 w-full max-w-2xl items-center gap-2 rounded-full bg-surface px-4 shadow-[inset_0_0_0_1px_var(--border)] focus-within:shadow-[inset_0_0_0_2px_var(--accent)]">
        <Icon name="search" className="shrink-0 text-muted" />
        <input
          type="search"
          aria-label="Search mail"
          placeholder="Search mail"
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          className="h-full flex-1 border-0 bg-transparent text-[0.95rem] text-fg outline-none"
        />
      </form>
      <Link to="/app/settings" aria-label="Settings" title="Settings" className={headerButton}>
        <Icon name="settings" />
      </Link>
      <button type="button" aria-label={dark ? 'Switch to light mode' : 'Switch to dark mode'} title={dark ? 'Light mode' : 'Dark mode'} className={headerButton} onClick={flipTheme}>
        <Icon name={dark ? 'sun' : 'moon'} />
      </button>
    </header>
  );
}
