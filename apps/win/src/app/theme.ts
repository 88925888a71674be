import { useEffect } from 'react';
import { useSettingsStore } from '../stores/settings-store';

const DARK_QUERY = '(prefers-color-scheme: dark)';

/** Follows the system colour scheme while the source is "system", and mirrors the theme on the root element. */
export function useTheme(): void {
  const theme = useSettingsStore((s) => s.theme);
  const themeSource = useSettingsStore((s) => s.themeSource);

  useEffect(() => {
    if (themeSource !== 'system' || typeof window.matchMedia !== 'function') return;
    const query = window.matchMedia(DARK_QUERY);
    // Also runs when a restored record brings a theme that disagrees with the system's.
    const apply = () => {
      const wanted = query.matches ? 'dark' : 'light';
      if (useSettingsStore.getState().theme !== wanted) useSettingsStore.getState().setTheme(wanted);
    };
    apply();
    query.addEventListener('change', apply);
    return () => query.removeEventListener('change', apply);
  }, [themeSource, theme]);

  useEffect(() => {
    document.documentElement.classList.toggle('dark', theme === 'dark');
  }, [theme]);
}
