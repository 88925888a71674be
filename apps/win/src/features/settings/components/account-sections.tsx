import { useState } from 'react';
import { useNavigate } from 'react-router';
import { SettingsList, SettingsRow } from '../../../components/settings-list';
import { SettingsSection as Section } from '../../../components/settings-section';
import { isProvider, providerBrand, useAccountsStore, type ConnectedAccount, type Provider } from '../../accounts';
import { connectProvider, deleteAllData, disconnectOne, logOut } from '../model/account-actions';
import { accountCount, disconnectWarning, tierDescription } from '../model/tiers';
import { Confirm } from './section-frame';

// The connect buttons name the mail services, not their companies.
const CONNECT_LABELS: Array<[Provider, string]> = [
  ['gmail', 'Connect Gmail'],
  ['outlook', 'Connect Outlook'],
  ['yahoo', 'Connect Yahoo'],
];

/** "Connected Accounts": each account with Disconnect, the previously connected ones with Reconnect, and Connect buttons below three. */
export function ConnectedAccountsSection() {
  const accounts = useAccountsStore((s) => s.connectedAccounts);
  const primary = useAccountsStore((s) => s.primaryEmail);
  const known = useAccountsStore((s) => s.knownProviders);
  const [asking, setAsking] = useState<ConnectedAccount | null>(null);
  const [connecting, setConnecting] = useState(false);
  const ordered = [...accounts].sort((a, b) => Number(b.email === primary) - Number(a.email === primary));
  const connect = (provider: Provider) => {
    setConnecting(true);
    void connectProvider(provider).finally(() => setConnecting(false));
  };
  return (
    <Section title="Connected Accounts">
      {accounts.length === 0 && <p className="m-0">No accounts connected. Add one below.</p>}
      <SettingsList>
        {ordered.map((a) => (
          <SettingsRow key={`${a.provider}:${a.email}`} action={{ text: 'Disconnect', onClick: () => setAsking(a) }}>
            <span>{a.email}</span>
            <span className="text-sm text-muted">{providerBrand(a.provider)}</span>
            {a.email === primary ? <span className="text-xs">Primary</span> : <span className="text-xs" title="This address is used for secure message splitting only.">Security channel</span>}
          </SettingsRow>
        ))}
      </SettingsList>
      {accounts.length > 0 && <p className="m-0 text-sm">{`${accountCount(accounts.length)} — ${tierDescription(accounts.length)}`}</p>}
      {known.length > 0 && (
        <>
          <p className="m-0 text-sm">Previously connected — sign in again to restore:</p>
          <SettingsList>
            {known.map((k) => (
              <SettingsRow key={`${k.provider}:${k.email}`} action={isProvider(k.provider) ? { text: 'Reconnect', disabled: connecting, onClick: () => connect(k.provider as Provider) } : undefined}>
                <span>{k.email}</span>
                <span className="text-sm text-muted">{isProvider(k.provider) ? providerBrand(k.provider) : k.provider}</span>
              </SettingsRow>
            ))}
          </SettingsList>
        </>
      )}
      {accounts.length < 3 && (
        <div className="flex gap-2">
          {CONNECT_LABELS.map(([p, label]) => (
            <button key={p} type="button" disabled={connecting} onClick={() => connect(p)}>
              {label}
            </button>
          ))}
        </div>
      )}
      {asking && (
        <Confirm
          title="Disconnect Account"
          text={disconnectWarning(accounts.length, asking.email === primary)}
          action="Disconnect"
          onCancel={() => setAsking(null)}
          onConfirm={() => {
            const account = asking;
            setAsking(null);
            void disconnectOne(account);
          }}
        />
      )}
    </Section>
  );
}

/** "Account" (Log out) and "Danger Zone" (Delete account). */
export function AccountAndDangerSections() {
  const navigate = useNavigate();
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  return (
    <>
      <Section title="Account">
        <button type="button" className="w-fit" onClick={() => void logOut().then(() => navigate('/'))}>
          Log out
        </button>
      </Section>
      <Section title="Danger Zone">
        <p className="m-0 text-sm">
          Permanently delete your account and all Dorv data including connected accounts, messages, drafts, contacts, and settings. This cannot be undone.
        </p>
        <button type="button" className="w-fit text-red-600" disabled={busy} onClick={() => setAsking(true)}>
          Delete account
        </button>
        {asking && (
          <Confirm
            title="Delete Account"
            text="Are you sure? This will revoke access to all connected accounts, erase all local data, and permanently delete your account. This cannot be undone."
            action="Delete Account"
            onCancel={() => setAsking(false)}
            onConfirm={() => {
              setAsking(false);
              setBusy(true);
              void deleteAllData().finally(() => setBusy(false));
            }}
          />
        )}
      </Section>
    </>
  );
}
