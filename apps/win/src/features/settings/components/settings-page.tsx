import { useEffect, useRef, useState } from 'react';
import { Link, useNavigate } from 'react-router';
import { AiSettingsSection } from '../../ai';
import { SyncPassphraseSection } from '../../sync';
import { LabelsSection, TemplatesSection, VacationSection } from '../../rules';
import { useAccountsStore } from '../../accounts';
import { isDesktopShell } from '../../../lib/bridge';
import { native, type StorageUsage } from '../../../lib/native-commands';
import { relativeTime } from '../../../lib/relative-time';
import { securityEventLabel, useSecurityLog } from '../../../stores/security-log';
import { useSettingsStore } from '../../../stores/settings-store';
import { AccountAndDangerSections, ConnectedAccountsSection } from './account-sections';
import { InstallAppSection } from './install-app-section';
import { SettingsSection as Section } from '../../../components/settings-section';
import { formatSize, sliderStartGb, tierDescription, usageLevel } from '../model/tiers';

function Profile() {
  const stored = useSettingsStore((s) => s.displayName);
  const first = useAccountsStore((s) => s.connectedAccounts[0]?.displayName ?? '');
  const [name, setName] = useState(stored || first);
  const commit = () => useSettingsStore.getState().setDisplayName(name.trim());
  return (
    <Section title="Profile">
      <label>
        Display name{' '}
        <input value={name} placeholder={first || 'Your name'} onChange={(e) => setName(e.target.value)} onBlur={commit} onKeyDown={(e) => e.key === 'Enter' && commit()} />
      </label>
      <p className="m-0 text-sm text-muted">This name appears in your messages and profile.</p>
    </Section>
  );
}

function TierCard() {
  const n = useAccountsStore((s) => s.connectedAccounts.length);
  const dot = n >= 3 ? '#10B981' : n === 2 ? '#3B82F6' : '#9CA3AF';
  return (
    <Section title="Security Tier">
      <p className="m-0 flex items-center gap-2">
        <span aria-hidden="true" className="size-2 rounded-full" style={{ background: dot }} />
        {tierDescription(n)}
      </p>
      {n < 2 && <p className="m-0 text-sm">Add a second address to reach Blue (secured).</p>}
      {n === 2 && <p className="m-0 text-sm">Add a third address to reach Green (fault tolerant).</p>}
    </Section>
  );
}

function Choice<T extends string | number>({ label, value, options, onChange }: { label: string; value: T; options: Array<[T, string]>; onChange(v: T): void }) {
  return (
    <label className="flex items-center gap-2">
      {label}
      <select value={String(value)} onChange={(e) => onChange(options.find(([v]) => String(v) === e.target.value)![0])}>
        {options.map(([v, text]) => (
          <option key={String(v)} value={String(v)}>
            {text}
          </option>
        ))}
      </select>
    </label>
  );
}

function Preferences() {
  const s = useSettingsStore();
  const theme = s.themeSource === 'system' ? 'system' : s.theme;
  return (
    <Section title="Preferences">
      <Choice
        label="Theme"
        value={theme}
        options={[
          ['system', 'System'],
          ['light', 'Light'],
          ['dark', 'Dark'],
        ]}
        onChange={(v) => {
          if (v === 'system') return s.setThemeSource('system');
          s.setThemeSource('manual');
          s.setTheme(v);
        }}
      />
      <Choice
        label="Inbox poll interval"
        value={s.pollIntervalMs}
        options={[
          [15_000, '15 seconds'],
          [30_000, '30 seconds'],
          [60_000, '1 minute'],
          [120_000, '2 minutes'],
        ]}
        onChange={s.setPollInterval}
      />
      <Choice
        label="Undo send delay"
        value={s.undoSendDelayMs}
        options={[
          [0, 'Off'],
          [3_000, '3 seconds'],
          [5_000, '5 seconds'],
          [10_000, '10 seconds'],
        ]}
        onChange={s.setUndoSendDelay}
      />
      <Choice
        label="Compose editor"
        value={s.composeMode}
        options={[
          ['plain', 'Plain text'],
          ['rich', 'Rich text'],
        ]}
        onChange={s.setComposeMode}
      />
      <label className="flex items-center gap-2">
        <input type="checkbox" checked={s.securityPrioritizedInbox} onChange={(e) => s.setSecurityPrioritizedInbox(e.target.checked)} />
        Secure messages first
      </label>
      <p className="m-0 text-sm text-muted">Show secure messages above regular email in your inbox.</p>
    </Section>
  );
}

function Signature() {
  const signature = useSettingsStore((s) => s.signature);
  return (
    <Section title="Email Signature">
      <textarea aria-label="Email signature" rows={4} placeholder="Enter your email signature..." value={signature} onChange={(e) => useSettingsStore.getState().setSignature(e.target.value)} />
      <p className="m-0 text-sm text-muted">This will be appended to new messages.</p>
    </Section>
  );
}

function Storage() {
  const [usage, setUsage] = useState<StorageUsage | null | 'failed'>(null);
  const [gb, setGb] = useState<number | null>(null);
  const [freed, setFreed] = useState<string | null>(null);
  const [clearing, setClearing] = useState(false);
  const backfill = useSettingsStore((s) => s.backfillProgress);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const read = () =>
    native
      .getStorageUsage()
      .then((u) => {
        setUsage(u);
        setGb((g) => g ?? sliderStartGb(u.capMb));
      })
      .catch(() => setUsage((u) => (u === null ? 'failed' : u)));
  useEffect(() => {
    void read();
    const every = setInterval(() => void read(), 60_000);
    return () => {
      clearInterval(every);
      if (timer.current) clearTimeout(timer.current);
    };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  const move = (value: number) => {
    setGb(value);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      // The setting is stored too, so the next start pushes this cap and not the old one.
      useSettingsStore.getState().setStorageCapMb(value * 1024);
      void native
        .setStorageCap(value * 1024)
        .catch(() => undefined)
        .then(read);
    }, 500);
  };

  if (usage === null) return <Section title="Storage">{<p className="m-0">Reading storage usage…</p>}</Section>;
  if (usage === 'failed')
    return (
      <Section title="Storage">
        <p className="m-0">Unable to calculate storage usage</p>
      </Section>
    );
  const level = usageLevel(usage.totalBytes, usage.capBytes);
  const colour = level.colour === 'red' ? '#EF4444' : level.colour === 'yellow' ? '#EAB308' : '#10B981';
  return (
    <Section title="Storage">
      {backfill && <p className="m-0 text-sm">{`Syncing ${backfill.fetched} of ~${backfill.estimatedTotal} messages (${backfill.provider})`}</p>}
      <label className="flex items-center gap-2">
        Local storage limit: {gb} GB
        <span className="text-xs">1 GB</span>
        <input type="range" aria-label="Storage limit in gigabytes" min={1} max={50} step={1} value={gb ?? 10} onChange={(e) => move(Number(e.target.value))} />
        <span className="text-xs">50 GB</span>
      </label>
      <p className="m-0 text-sm text-muted">Controls how much of your device storage Dorv uses for offline email and attachments.</p>
      <div role="meter" aria-label="Storage usage" aria-valuenow={Math.round(level.percent)} aria-valuemin={0} aria-valuemax={100} className="h-2 w-full rounded bg-line">
        <div className="h-2 rounded" style={{ width: `${level.percent}%`, background: colour }} />
      </div>
      <p className="m-0 text-sm">{`${formatSize(usage.totalBytes)} used of ${gb ?? 10}.0 GB (${Math.round(level.percent)}%)`}</p>
      <p className="m-0 text-sm">{`Messages: ${formatSize(usage.dbBytes)} · Attachments: ${formatSize(usage.attachmentBytes)} · ${usage.messageCount} messages`}</p>
      <p className="m-0 text-sm text-muted">Older regular emails are removed first, then blue-tier, then green-tier. Starred, unread, and drafts are never removed regardless of tier.</p>
      {usage.onlySecureRemaining && level.percent > 85 && (
        <p role="alert" className="m-0">
          Storage full: All regular emails have been removed. Only secure messages remain. Increase your storage limit or clear attachment cache to free space.
        </p>
      )}
      <label className="flex items-center gap-2">
        <input type="checkbox" checked={usage.storeAttachments} onChange={() => void native.setStoreAttachments(!usage.storeAttachments).catch(() => undefined).then(read)} />
        Cache attachments
      </label>
      <p className="m-0 text-sm text-muted">Turn off to save space. Attachments download on demand.</p>
      <button
        type="button"
        className="w-fit"
        disabled={clearing}
        onClick={() => {
          setClearing(true);
          void native
            .clearAttachmentCache()
            .then((bytes) => typeof bytes === 'number' && bytes > 0 && setFreed(`Freed ${formatSize(bytes)}`))
            .catch(() => undefined)
            .then(read)
            .finally(() => setClearing(false));
        }}
      >
        {clearing ? 'Clearing...' : 'Clear attachment cache'}
      </button>
      {freed && <p className="m-0 text-sm">{freed}</p>}
    </Section>
  );
}

function SecurityLog() {
  const events = useSecurityLog((s) => s.events);
  const now = Date.now();
  return (
    <Section title="Security Log">
      {events.length === 0 ? (
        <p className="m-0">No security events recorded.</p>
      ) : (
        <table aria-label="Security event log" className="text-sm">
          <thead>
            <tr>
              <th>Time</th>
              <th>Type</th>
              <th>Details</th>
            </tr>
          </thead>
          <tbody>
            {events.map((e, i) => (
              <tr key={`${e.timestamp}-${i}`}>
                <td>{relativeTime(e.timestamp, now)}</td>
                <td>{securityEventLabel(e.type)}</td>
                <td>{e.details}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </Section>
  );
}

function Footer() {
  const [version, setVersion] = useState<string | null>(null);
  const [check, setCheck] = useState<string | null>(null);
  useEffect(() => {
    if (isDesktopShell()) void native.getAppVersion().then(setVersion, () => undefined);
  }, []);
  if (!version)
    return (
      <footer>
        <Link to="/app/about">About</Link>
      </footer>
    );
  return (
    <footer className="text-sm">
      Dorv v{version} ·{' '}
      <button
        type="button"
        onClick={() => {
          setCheck('Checking...');
          native.checkForUpdate().then(
            (r) => setCheck(r.available ? `v${r.version ?? ''} available` : 'Up to date'),
            () => setCheck('Check failed'),
          );
        }}
      >
        {check ?? 'Check for updates'}
      </button>
    </footer>
  );
}

/** The settings page: each section edits its store directly; AI brings its own section. */
export function SettingsPage() {
  const navigate = useNavigate();
  return (
    <div className="settings-page flex max-w-3xl flex-col gap-4 p-6">
      <header className="flex items-center">
        <h1 className="m-0 flex-1 text-2xl font-semibold">Settings</h1>
        <button type="button" onClick={() => void navigate('/app')}>
          Close settings
        </button>
      </header>
      <Profile />
      <ConnectedAccountsSection />
      <TierCard />
      <Preferences />
      <VacationSection />
      <TemplatesSection />
      <LabelsSection />
      <Signature />
      <AiSettingsSection />
      <SyncPassphraseSection />
      {isDesktopShell() && <Storage />}
      <InstallAppSection />
      <SecurityLog />
      <AccountAndDangerSections />
      <Footer />
    </div>
  );
}
