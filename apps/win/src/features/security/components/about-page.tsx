import { useEffect, useState } from 'react';
import { SiteLink } from '../../../components/site-link';
import { isDesktopShell } from '../../../lib/bridge';
import { native } from '../../../lib/native-commands';
import { BUILT_IN_VERSION, UPDATE_TEXTS } from '../model/level';

export function AboutPage() {
  const [version, setVersion] = useState(BUILT_IN_VERSION);
  const [checking, setChecking] = useState(false);
  const [result, setResult] = useState<string | null>(null);
  useEffect(() => {
    if (isDesktopShell()) void native.getAppVersion().then((v) => v && setVersion(v), () => undefined);
  }, []);
  const check = async () => {
    if (!isDesktopShell()) return setResult(UPDATE_TEXTS.browserOnly);
    setChecking(true);
    try {
      const r = await native.checkForUpdate();
      setResult(r.available ? UPDATE_TEXTS.available(r.version) : UPDATE_TEXTS.latest);
    } catch {
      setResult(UPDATE_TEXTS.failed);
    } finally {
      setChecking(false);
    }
  };
  return (
    <div className="flex flex-col items-center gap-3 p-10 text-center">
      <span aria-hidden="true" className="grid size-12 place-items-center rounded-xl bg-accent text-xl font-bold text-white">
        D
      </span>
      <h1 className="m-0 text-2xl font-semibold">Dorv</h1>
      <p className="m-0">Version {version}</p>
      <button type="button" disabled={checking} onClick={() => void check()}>
        {checking ? 'Checking...' : 'Check for updates'}
      </button>
      {result && <p role="status">{result}</p>}
      <p className="m-0 flex gap-3 text-sm">
        <SiteLink path="/privacy">Privacy</SiteLink>
        <SiteLink path="/terms">Terms</SiteLink>
      </p>
    </div>
  );
}
