import { useEffect, useMemo, useState } from 'react';
import { Outlet, useNavigate } from 'react-router';
import { startAccounts } from '../features/accounts';
import { markFirstRender } from '../lib/first-render-mark';
import { useInboxStore } from '../stores/inbox-store';
import { Background, preloadAfterFirstRender, RecoveryPrompt } from './deferred';
import { startSettingsPersistence } from './settings-persistence';
import { ROOT_LEVEL, useGlobalShortcuts, useShortcutActions, type ShortcutActions } from './shortcuts';
import { useTheme } from './theme';
import { Toaster } from './toaster';

const whenIdle = (run: () => void): (() => void) => {
  if (typeof window.requestIdleCallback === 'function') {
    const id = window.requestIdleCallback(run);
    return () => window.cancelIdleCallback(id);
  }
  const id = setTimeout(run, 0);
  return () => clearTimeout(id);
};

/** Starts the page: accounts (session restore, deep links, token manager), settings persistence, theme, the shortcuts, and idle-time background work. */
export function Root() {
  const navigate = useNavigate();
  // The first frame is on screen: what shows nothing at first waits for it (its code and its rendering
  // would otherwise hold that frame back).
  const [painted, setPainted] = useState(false);
  const [idle, setIdle] = useState(false);

  useEffect(() => {
    const stopAccounts = startAccounts();
    const stopSettings = startSettingsPersistence();
    return () => {
      stopAccounts();
      stopSettings();
    };
  }, []);
  useTheme();

  const actions = useMemo<ShortcutActions>(
    () => ({
      compose: () => useInboxStore.getState().setComposeOpen(true),
      openSettings: () => void navigate('/app/settings'),
      openSearch: () => void navigate('/app/search'),
    }),
    [navigate],
  );
  useShortcutActions(actions, ROOT_LEVEL);
  useGlobalShortcuts();

  useEffect(
    () =>
      markFirstRender(() => {
        setPainted(true);
        preloadAfterFirstRender();
      }),
    [],
  );
  useEffect(() => (painted ? whenIdle(() => setIdle(true)) : undefined), [painted]);

  return (
    <>
      <Outlet />
      {painted && <RecoveryPrompt />}
      <Toaster />
      {idle && <Background />}
    </>
  );
}
