import { Link } from 'react-router';
import { providerBrand, useAccountsStore } from '../../accounts';
import { useSecurityLog } from '../../../stores/security-log';
import { addressCount, levelSteps, protectionLevel, providerMark } from '../model/level';

const hourMinute = (timestamp: number) => new Date(timestamp).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });

/** How well the user's mail is protected today, from the number of connected addresses, and what happened lately. */
export function SecurityDashboard() {
  const accounts = useAccountsStore((s) => s.connectedAccounts);
  const events = useSecurityLog((s) => s.events).slice(0, 10);
  const level = protectionLevel(accounts.length);
  return (
    <div className="flex max-w-3xl flex-col gap-4 p-6">
      <p className="m-0 text-xs font-semibold uppercase tracking-wide" style={{ color: level.colour }}>
        Security
      </p>
      <h1 className="m-0 text-2xl font-semibold">Your protection level</h1>
      <section aria-label="Protection level" className="flex flex-col gap-2 rounded border border-line p-4">
        <p className="m-0 flex items-center gap-2 text-lg">
          <span className="font-semibold lowercase" style={{ color: level.colour }}>
            dorv
          </span>
          <span aria-hidden="true" className="size-2 rounded-full" style={{ background: level.colour }} />
          {level.name}
        </p>
        <p className="m-0 text-sm">{`${addressCount(accounts.length)} connected · ${level.threshold}`}</p>
        <p className="m-0 text-sm text-muted">{level.description}</p>
        <ol className="m-0 flex list-none gap-2 p-0">
          {levelSteps(accounts.length).map((step) => (
            <li
              key={step.count}
              data-filled={step.filled}
              aria-current={step.current ? 'step' : undefined}
              className="flex-1 rounded border p-2 text-sm"
              style={{ borderColor: step.colour, background: step.filled ? `${step.colour}22` : undefined, boxShadow: step.current && step.count > 1 ? `0 0 8px ${step.colour}` : undefined }}
            >
              <strong>{step.label}</strong>
              <br />
              {step.caption}
            </li>
          ))}
        </ol>
      </section>
      <section aria-label="Connected accounts" className="flex flex-col gap-2 rounded border border-line p-4">
        <div className="flex items-center">
          <h2 className="m-0 flex-1 text-lg">Connected accounts</h2>
          <Link to="/app/settings">+ Add address</Link>
        </div>
        {accounts.length === 0 ? (
          <p className="m-0">No accounts connected. Add an email address to get started.</p>
        ) : (
          <ul className="m-0 flex list-none flex-col gap-1 p-0">
            {accounts.map((a) => {
              const mark = providerMark(a.provider);
              return (
                <li key={`${a.provider}:${a.email}`} className="flex items-center gap-2">
                  <span aria-hidden="true" className="font-bold" style={{ color: mark.colour }}>
                    {mark.letter}
                  </span>
                  <span className="text-sm text-muted">{providerBrand(a.provider)}</span>
                  <span>{a.email}</span>
                  <span className="text-xs text-green-600">connected</span>
                </li>
              );
            })}
          </ul>
        )}
      </section>
      {accounts.length === 2 && (
        <section aria-label="Two protects. Three guarantees." className="rounded border border-line p-4">
          <h2 className="m-0 text-lg">Two protects. Three guarantees.</h2>
          <p className="m-0 text-sm">Add a third address and your messages survive even if a provider goes down. Takes 2 minutes.</p>
          <Link to="/app/settings">Add third address</Link>
        </section>
      )}
      <section aria-label="Security log" className="flex flex-col gap-2 rounded border border-line p-4">
        <h2 className="m-0 text-lg">
          Security log <span className="text-xs text-muted">today</span>
        </h2>
        {events.length === 0 ? (
          <p className="m-0">No security events recorded.</p>
        ) : (
          <ul className="m-0 flex list-none flex-col gap-1 p-0 text-sm">
            {events.map((e, i) => (
              <li key={`${e.timestamp}-${i}`}>
                <span className="font-mono">{hourMinute(e.timestamp)}</span> {e.type} {e.details}
              </li>
            ))}
          </ul>
        )}
      </section>
    </div>
  );
}
